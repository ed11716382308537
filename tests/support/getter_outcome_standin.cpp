/*
 * Turns one getter call into a GetterOutcome and applies one writer step to the same probe value.
 * CallGetter presets the outcome and hands it to one of three helpers by kind; the helper makes
 * the store call, copies out what was delivered and notes a broken promise in fault. CallGetter
 * then checks the source, but only if no fault stands, so the helper's finding is kept. Calls
 * share constants only: buffers and outcomes are local to each call.
 */
#include "support/getter_outcome.h"

#include <stddef.h>
#include <string.h>

#include <sstream>

const WCHAR kProbeName[] = TEXT("Probe");

const std::vector<GetterInfo> kGetters = {
    {"flag", GETTER_FLAG},
    {"number", GETTER_DWORD},
    {"string into a buffer", GETTER_STRING},
    {"multi-string into a buffer", GETTER_STRING_MULTI},
    {"allocated plain string", GETTER_ALLOC_PLAIN},
    {"allocated multi-string", GETTER_ALLOC_MULTI},
    {"list", GETTER_ALLOC_LIST},
};

// The steps mix types and lengths so that a getter that pairs one state's size or type with
// another's data gives an outcome no single state explains. The longest value, 14 characters and a
// terminator, takes 30 bytes and fits the 64-byte buffer.
const std::vector<WriterStep> kWriterSteps = {
    {"set a number", TRUE, FALSE, WRITE_MODE_SET, 0x55667788, {}},
    {"set a short string", FALSE, FALSE, WRITE_MODE_SET, 0, ToBytesWithNul(TEXT("v"))},
    {"set a long string", FALSE, FALSE, WRITE_MODE_SET, 0, ToBytesWithNul(TEXT("a longer value"))},
    {"set a multi-string", FALSE, TRUE, WRITE_MODE_SET, 0,
     MultiStringBytes({TEXT("m1"), TEXT("m2")})},
    {"suppress with a 0-byte marker", FALSE, FALSE, WRITE_MODE_SUPPRESS, 0, {}},
    {"suppress with a 6-byte marker", FALSE, FALSE, WRITE_MODE_SUPPRESS, 0,
     ToBytesWithNul(TEXT("mk"))},
    {"suppress a number", TRUE, FALSE, WRITE_MODE_SUPPRESS, 0x12345678, {}},
    {"delete", TRUE, FALSE, WRITE_MODE_DELETE, 0, {}},
};

namespace {

const BYTE kEmptyMulti[4] = {0, 0, 0, 0};
const WCHAR kPlainDefault[] = TEXT("builtin");
const DWORD kNumberDefault = 0x55;
const DWORD kCapacity = 64;
const size_t kGuardBytes = 8;
const BYTE kGuard = 0xcc;

// Looks at whole 2-byte units, so zero bytes of two neighbouring units do not count: 41 00 00 42
// holds no terminator. An odd last byte is ignored, and empty input gives FALSE.
BOOL HasNulUnit(const Bytes& bytes)
{
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL IsSourceCode(DWORD source)
{
    return source == VALUE_SOURCE_PRIMARY || source == VALUE_SOURCE_SUPPRESSED ||
           source == VALUE_SOURCE_DEFAULTS || source == VALUE_SOURCE_BUILTIN;
}

void CallNumberGetter(GetterKind kind, GetterOutcome* out)
{
    // A value the getter leaves untouched shows up as this pattern, which is neither the default
    // nor a number that a writer step stores.
    out->value = 0xC0DE0000;
    out->result = (kind == GETTER_FLAG ? GetSettingFlag : GetSettingDword)(
        KEY_SCOPE_CONNECTION, 0, kProbeSession, TEXT(""), TEST_SESSION_ROOT, NULL, kProbeName,
        kNumberDefault, &out->value, &out->source);
    if (kind == GETTER_FLAG && out->source == VALUE_SOURCE_SUPPRESSED) {
        out->fault = "a flag reported suppressed";
    }
}

void CallBufferGetter(GetterKind kind, GetterOutcome* out)
{
    // 72 bytes, of which the getter is told of 64. The fill serves twice: behind the capacity it
    // reveals an overrun, and inside it marks the bytes the call never wrote.
    Bytes storage(kCapacity + kGuardBytes, kGuard);
    out->cbSize = kCapacity;
    const BOOL multi = kind == GETTER_STRING_MULTI;
    out->result = GetSettingString(KEY_SCOPE_CONNECTION, 0, kProbeSession, TEXT(""),
                                   TEST_SESSION_ROOT, NULL, kProbeName,
                                   multi ? kEmptyMulti : NULL, 4, storage.data(), &out->cbSize,
                                   &out->source, multi ? STRING_FORM_MULTI : STRING_FORM_PLAIN);
    for (size_t i = kCapacity; i < storage.size(); ++i) {
        if (storage[i] != kGuard) {
            out->fault = "guard bytes overwritten";
        }
    }
    // Leaving before data is filled keeps undefined bytes out of the outcome, where they would
    // make two equal failures compare as different.
    if (out->result != ERROR_SUCCESS) {
        // The buffer is undefined then.
        return;
    }
    // Must come before the copy below, which would run past storage for a size above 72.
    if (out->cbSize > kCapacity) {
        out->fault = "success with a size beyond the capacity";
        return;
    }
    out->data.assign(storage.begin(), storage.begin() + out->cbSize);
    if (out->source == VALUE_SOURCE_PRIMARY && !HasNulUnit(out->data)) {
        out->fault = "a value from the session's key without a terminator";
    }
    // Nothing read past the delivered bytes may stay: a marker's data
    // included, so that what it hides is not handed on.
    if (out->source == VALUE_SOURCE_SUPPRESSED || out->source == VALUE_SOURCE_BUILTIN) {
        // With the 6-byte marker "mk" and a delivered size of 0, for example, a 6d left at offset
        // 0 is neither fill nor zero and counts as a fault.
        for (size_t i = out->cbSize; i < kCapacity; ++i) {
            if (storage[i] != kGuard && storage[i] != 0) {
                out->fault = "bytes of a hidden value left in the buffer";
            }
        }
    }
}

void CallAllocatingGetter(GetterKind kind, GetterOutcome* out)
{
    const DWORD form = kind == GETTER_ALLOC_PLAIN   ? STRING_FORM_PLAIN
                       : kind == GETTER_ALLOC_MULTI ? STRING_FORM_MULTI
                                                    : STRING_FORM_LIST;
    // The list form shares the empty multi-string default with the multi form. The plain default
    // is 7 characters and a terminator, 16 bytes.
    const void* defaultValue = form == STRING_FORM_PLAIN ? static_cast<const void*>(kPlainDefault)
                                                         : kEmptyMulti;
    const DWORD defaultSize = form == STRING_FORM_PLAIN ? sizeof(kPlainDefault) : 4;
    // A non-NULL start value exposes a getter that fails without clearing the pointer; with NULL
    // here the check below could not tell.
    void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeef));
    out->result = GetSettingStringAlloc(KEY_SCOPE_CONNECTION, 0, kProbeSession, TEXT(""),
                                        TEST_SESSION_ROOT, NULL, kProbeName, defaultValue,
                                        defaultSize, &buffer, &out->cbSize, &out->source, form);
    if (out->result != ERROR_SUCCESS) {
        if (buffer != NULL) {
            out->fault = "a failure that hands out a buffer";
        }
        return;
    }
    if (buffer == NULL) {
        // No built-in default, or a REG_NONE value at the defaults key.
        if (out->source != VALUE_SOURCE_DEFAULTS && out->cbSize != 0) {
            out->fault = "no buffer with a size";
        }
        return;
    }
    if (form != STRING_FORM_LIST) {
        const BYTE* bytes = static_cast<const BYTE*>(buffer);
        out->data.assign(bytes, bytes + out->cbSize);
        if (out->source != VALUE_SOURCE_SUPPRESSED && out->source != VALUE_SOURCE_BUILTIN &&
            !HasNulUnit(out->data)) {
            out->fault = "a value without a terminator";
        }
    } else {
        const SettingStringList* list = static_cast<const SettingStringList*>(buffer);
        // One past the last pointer, where characters may start at the earliest. For a count of 0
        // it is the start of the pointer array.
        const BYTE* header = reinterpret_cast<const BYTE*>(&list->strings[list->count]);
        const BYTE* previous = header;
        for (DWORD i = 0; i < list->count; ++i) {
            const BYTE* string = reinterpret_cast<const BYTE*>(list->strings[i]);
            // Tested before the string is read, so a pointer below the allowed range is not
            // followed. After "m1" at the header's end, the next string may start 6 bytes further
            // on or later; gaps pass, overlaps do not.
            if (string < previous) {
                out->fault = "list pointers out of order or inside the header";
                break;
            }
            Bytes one = ToBytesWithNul(list->strings[i]);
            out->data.insert(out->data.end(), one.begin(), one.end());
            previous = string + one.size();
        }
        // The closing empty unit gives a list the byte form of MultiStringBytes: "m1" and "m2"
        // become 6 + 6 + 2 = 14 bytes, so both can be compared directly.
        out->data.push_back(0);
        out->data.push_back(0);
    }
    // Freed last, since the list's pointers lead into this block. A list found faulty above is
    // freed too, because its loop breaks instead of returning.
    if (FreeSettingBuffer(buffer) != ERROR_SUCCESS) {
        out->fault = "the heap refused a handed-out buffer";
    }
}

}  // namespace

std::string Describe(const GetterOutcome& outcome)
{
    std::ostringstream text;
    text << "result " << outcome.result << ", source " << outcome.source << ", size "
         << outcome.cbSize << ", value 0x" << std::hex << outcome.value << ", data";
    // The hex format set for the value stays in force for these bytes. Without the cast a BYTE
    // would be printed as a character.
    for (BYTE byte : outcome.data) {
        text << ' ' << static_cast<unsigned>(byte);
    }
    if (!outcome.fault.empty()) {
        text << ", FAULT: " << outcome.fault;
    }
    return text.str();
}

GetterOutcome CallGetter(GetterKind kind)
{
    // A getter that never sets the source leaves this start value, which IsSourceCode rejects
    // below. That holds for failing calls as well: they too must name one of the four sources.
    GetterOutcome out = {0xdeadbeef, 0xdeadbeef, 0, 0, {}, {}};
    switch (kind) {
    case GETTER_FLAG:
    case GETTER_DWORD:
        CallNumberGetter(kind, &out);
        break;
    case GETTER_STRING:
    case GETTER_STRING_MULTI:
        CallBufferGetter(kind, &out);
        break;
    default:
        CallAllocatingGetter(kind, &out);
        break;
    }
    if (out.fault.empty() && !IsSourceCode(out.source)) {
        out.fault = "a source outside the documented codes";
    }
    return out;
}

DWORD ApplyWriterStep(const WriterStep& step)
{
    // The mode, not this branch, decides whether a value is set, suppressed or deleted; "delete"
    // comes through here with a value of 0. String steps without data pass NULL and size 0, as for
    // the 0-byte marker.
    if (step.number) {
        return SetSettingDword(KEY_SCOPE_CONNECTION, step.mode, kProbeSession, TEXT(""),
                               TEST_SESSION_ROOT, NULL, kProbeName, step.value);
    }
    return SetSettingString(KEY_SCOPE_CONNECTION, step.mode, kProbeSession, TEXT(""),
                            TEST_SESSION_ROOT, NULL, kProbeName,
                            step.data.empty() ? NULL : step.data.data(),
                            static_cast<DWORD>(step.data.size()), step.multi);
}

void StoreProbeDefaults()
{
    // A failed ASSERT leaves only this function. A test that depends on the value has to check for
    // a fatal failure itself.
    ASSERT_EQ(PutString(TEST_DEFAULTS_KEY, kProbeName, TEXT("d")), ERROR_SUCCESS);
}
