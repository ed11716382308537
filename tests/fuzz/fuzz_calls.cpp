// The store calls the fuzz harnesses make, each with the checks of what its
// caller may rely on.
#include "fuzz_calls.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/string_list_check.h"

namespace {

const BYTE kEmptyMulti[4] = {0, 0, 0, 0};
const BYTE kSentinel = 0xcc;

// What a getter is given as its built-in default. With none set, bytes is ignored and the getter
// receives NULL, which is a different case from a default of zero bytes.
struct BuiltInDefault {
    Bytes bytes;
    bool none;
};

// A plain default is read as a string, so it always holds a terminator, as
// the caller promises.
BuiltInDefault TakeDefault(FuzzInput& in, DWORD form)
{
    BuiltInDefault def = {Bytes(), true};
    switch (in.Choice(3)) {
    case 0:
        return def;
    case 1:
        def.bytes = form == STRING_FORM_PLAIN ? Bytes{'d', 0, 0, 0}
                                              : Bytes(kEmptyMulti, kEmptyMulti + 4);
        break;
    default:
        def.bytes = in.Take(in.Choice(24));
        break;
    }
    // Added after either way of filling the bytes, so the fixed plain default grows from 4 bytes
    // to 6.
    if (form == STRING_FORM_PLAIN) {
        def.bytes.push_back(0);
        def.bytes.push_back(0);
    }
    def.none = false;
    return def;
}

// The size passed with the default: its bytes, or fewer, which cuts a plain
// string; 4 with none, as the accessors pass.
DWORD DefaultSize(FuzzInput& in, const BuiltInDefault& def)
{
    if (def.none) {
        return 4;
    }
    const DWORD size = static_cast<DWORD>(def.bytes.size());
    const DWORD cut = in.Choice(4);
    // A cut as large as the default is dropped, so the subtraction cannot wrap and a default that
    // has bytes is not announced as empty: 6 bytes with a cut of 3 give 3, but 2 bytes with a cut
    // of 3 stay 2.
    return cut < size ? size - cut : size;
}

// The pointer passed: NULL only for no default, also when it has no bytes.
const void* DefaultValue(const BuiltInDefault& def)
{
    if (def.none) {
        return NULL;
    }
    // data() of an empty vector may be NULL, which the getter would take for no default at all.
    return def.bytes.empty() ? kEmptyMulti : def.bytes.data();
}

}  // namespace

// An operation that a harness arms but that is absent here would stay armed after DisarmFailures.
const DWORD kFailOperations[] = {PLATFORM_REG_OPEN, PLATFORM_REG_CREATE, PLATFORM_REG_QUERY,
                                 PLATFORM_REG_SET, PLATFORM_REG_DELETE};

// Resets every failure set through the hooks below. CallWriter needs this before it reads the
// store back, or an injected failure could be mistaken for a wrong write.
void DisarmFailures()
{
    for (DWORD operation : kFailOperations) {
        PlatformTest_FailRegCallAfter(operation, 0, 0);
    }
    PlatformTest_FailAllocation(0);
    PlatformTest_FailTokenOpen(0);
    PlatformTest_FailTokenQuery(0);
    PlatformTest_FailProcessQuery(0);
}

// The keys the call will read, composed before any failure is armed.
void ComposePaths(Arguments* args)
{
    // The scope is tested first because the builder reports success for an unknown scope without
    // writing a path. Success alone would leave hasPrimary true over an unset primaryPath.
    args->hasPrimary = (args->scope == KEY_SCOPE_ROOT || args->scope == KEY_SCOPE_CONNECTION ||
                        args->scope == KEY_SCOPE_USER || args->scope == KEY_SCOPE_DEFAULTS) &&
                       BuildSettingKeyPath(args->scope, args->sessionId, args->subkey.c_str(),
                                           args->root, args->defaultsRoot,
                                           args->primaryPath) == ERROR_SUCCESS;
    // Checked without condition, so the harness must supply a subkey and defaults root from which
    // a path can be built.
    FUZZ_CHECK(BuildSettingKeyPath(KEY_SCOPE_DEFAULTS, 0, args->subkey.c_str(), NULL,
                                   args->defaultsRoot, args->defaultsPath) == ERROR_SUCCESS);
}

// Makes one number or flag read, then uses the reported source to pick which stored value, or the
// default, the result must match. The seed is placed in the output beforehand, since a short
// stored number replaces only part of it.
void CallNumberGetter(FuzzInput& in, const Arguments& args, bool flag, const StoredValue& primary,
                      const StoredValue& defaults)
{
    const DWORD seed = in.Word();
    const DWORD defaultValue = in.Word();
    DWORD value = seed;
    DWORD source = 0xdeadbeef;
    const DWORD result = (flag ? GetSettingFlag : GetSettingDword)(
        args.scope, args.flags, args.sessionId, args.subkey.c_str(), args.root,
        args.defaultsRoot, args.valueName, defaultValue, &value, in.Bool() ? NULL : &source);
    if (args.valueName == NULL) {
        FUZZ_CHECK(result == ERROR_INVALID_PARAMETER && value == seed);
        return;
    }
    // Holds with failures armed too: a store that cannot be read must end in a default, not in an
    // error.
    FUZZ_CHECK(result == ERROR_SUCCESS);
    // The marker is still there when NULL was passed for the source. Without a source the value
    // cannot be traced to a key, so only the success is checked.
    if (source == 0xdeadbeef) {
        return;
    }
    // The word the stored bytes give: over the seed for a number, any
    // non-zero byte for a flag.
    auto expected = [&](const StoredValue& stored) {
        DWORD word = seed;
        if (flag) {
            // All bytes are ORed together, so 00 02 reads as 1 and a value of no bytes as 0.
            word = 0;
            for (BYTE byte : stored.bytes) {
                word |= byte;
            }
            return word != 0 ? 1u : 0u;
        }
        const size_t size = stored.bytes.size();
        BYTE bytes[4];
        // On a little-endian machine a seed of 0x11223344 and the stored binary bytes AA BB give
        // 0x1122BBAA. The cases below check for at most 4 bytes before they call this, which keeps
        // the copy inside the array.
        memcpy(bytes, &word, 4);
        if (size != 0) {
            memcpy(bytes, stored.bytes.data(), size);
        }
        // A string read with two bytes to spare comes back terminated by
        // the registry itself, unless it ends with a NUL unit.
        const bool string = stored.type == REG_SZ || stored.type == REG_EXPAND_SZ ||
                            stored.type == REG_MULTI_SZ;
        // A one-byte string 41 over the seed 0x11223344 becomes 41 00 00 11, which is 0x11000041.
        // With 3 or 4 bytes stored, the word has no two bytes to spare and stays as copied.
        if (string && size != 0 && size <= 2 &&
            !(size == 2 && bytes[0] == 0 && bytes[1] == 0)) {
            bytes[size] = 0;
            bytes[size + 1] = 0;
        }
        memcpy(&word, bytes, 4);
        return word;
    };
    switch (source) {
    case VALUE_SOURCE_PRIMARY:
        FUZZ_CHECK(primary.present && primary.bytes.size() <= 4);
        // REG_NONE in the primary key is a marker to a number read, but an ordinary value to a
        // flag read.
        FUZZ_CHECK(flag || primary.type != REG_NONE);
        FUZZ_CHECK(value == expected(primary));
        break;
    case VALUE_SOURCE_SUPPRESSED:
        FUZZ_CHECK(!flag && primary.present && primary.type == REG_NONE &&
                   primary.bytes.size() <= 4);
        // The marker's own bytes must not leak into the result.
        FUZZ_CHECK(value == defaultValue);
        break;
    case VALUE_SOURCE_DEFAULTS:
        // The type is left unchecked here: in the defaults key even REG_NONE counts as a value for
        // a number, not as a marker.
        FUZZ_CHECK(defaults.present && defaults.bytes.size() <= 4);
        FUZZ_CHECK(value == expected(defaults));
        break;
    case VALUE_SOURCE_BUILTIN:
        FUZZ_CHECK(value == defaultValue);
        break;
    default:
        FUZZ_CHECK(!"a source outside the documented codes");
    }
}

// Makes one read into a caller's buffer and checks the bounds first, then the result code, then
// the content against the source. The guard check runs whatever the result, so a failed call may
// not write past the capacity either.
void CallStringGetter(FuzzInput& in, const Arguments& args, const StoredValue& primary,
                      const StoredValue& defaults)
{
    const DWORD form = in.Choice(3);
    const BuiltInDefault def = TakeDefault(in, form);
    const DWORD defaultSize = DefaultSize(in, def);
    // Zero gets a draw of its own so that calls asking only for the size come up often.
    const DWORD capacity = in.Choice(4) == 0 ? 0 : in.Choice(72);
    const bool nullBuffer = capacity == 0 && in.Bool();
    // The buffer is a block of its own, so that the sanitizer sees any byte
    // written past it; the guard bytes catch what lands in the slack.
    const size_t cbGuard = 8;
    BYTE* storage = static_cast<BYTE*>(malloc(capacity + cbGuard));
    memset(storage, kSentinel, capacity + cbGuard);
    DWORD cbSize = capacity;
    DWORD source = 0xdeadbeef;
    const DWORD result = GetSettingString(
        args.scope, args.flags, args.sessionId, args.subkey.c_str(), args.root,
        args.defaultsRoot, args.valueName, DefaultValue(def), defaultSize,
        nullBuffer ? NULL : storage, &cbSize, &source, form);
    for (size_t i = capacity; i < capacity + cbGuard; ++i) {
        FUZZ_CHECK(storage[i] == kSentinel);
    }
    if (args.valueName == NULL) {
        FUZZ_CHECK(result == ERROR_INVALID_PARAMETER && cbSize == capacity);
    } else if (result == ERROR_SUCCESS) {
        // With no capacity, success is a size query, and cbSize may then be larger than the
        // buffer.
        FUZZ_CHECK(capacity == 0 || cbSize <= capacity);
        CheckStringAgainstStore(source, primary, defaults,
                                capacity != 0 ? storage : NULL, cbSize);
        // For example, with a 6-byte default and a capacity of 10, bytes 6 to 9 must be untouched
        // or zero. With no default this covers the whole buffer.
        if (capacity != 0 && (source == VALUE_SOURCE_SUPPRESSED || source == VALUE_SOURCE_BUILTIN)) {
            // Past the default nothing is written, and a marker's data is
            // not left behind.
            for (DWORD i = def.none ? 0 : defaultSize; i < capacity; ++i) {
                FUZZ_CHECK(storage[i] == kSentinel || storage[i] == 0);
            }
        }
    } else {
        // The only failure allowed once a value name is given. An armed registry failure lifts the
        // size condition that follows.
        FUZZ_CHECK(result == ERROR_MORE_DATA);
        // Either the bytes needed exceed the capacity, or a plain built-in
        // default did not fit its own size.
        FUZZ_CHECK(cbSize > capacity || args.registryFailureArmed ||
                   (source == VALUE_SOURCE_BUILTIN || source == VALUE_SOURCE_SUPPRESSED));
    }
    free(storage);
}

void CallAllocatingGetter(FuzzInput& in, const Arguments& args, const StoredValue& primary,
                          const StoredValue& defaults)
{
    const DWORD form = in.Choice(3);
    const BuiltInDefault def = TakeDefault(in, form);
    const DWORD defaultSize = DefaultSize(in, def);
    // Neither NULL nor a real block, so the NULL checks below prove that the getter itself set the
    // pointer.
    void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeef));
    DWORD cbSize = 0xdeadbeef;
    DWORD source = 0xdeadbeef;
    const DWORD result = GetSettingStringAlloc(
        args.scope, args.flags, args.sessionId, args.subkey.c_str(), args.root,
        args.defaultsRoot, args.valueName, DefaultValue(def), defaultSize,
        &buffer, &cbSize, &source, form);
    if (args.valueName == NULL) {
        FUZZ_CHECK(result == ERROR_INVALID_PARAMETER);
        return;
    }
    if (result != ERROR_SUCCESS) {
        // Running out of memory may surface only when the default was to be returned; under a
        // stored value's source it counts as a fault.
        FUZZ_CHECK(result == ERROR_NOT_ENOUGH_MEMORY && buffer == NULL);
        FUZZ_CHECK(source == VALUE_SOURCE_BUILTIN || source == VALUE_SOURCE_SUPPRESSED);
        return;
    }
    // Success without a block has two causes: the caller passed no default, or a REG_NONE value in
    // the defaults key answered.
    if (buffer == NULL) {
        FUZZ_CHECK(def.none || source == VALUE_SOURCE_DEFAULTS);
        FUZZ_CHECK(source != VALUE_SOURCE_DEFAULTS || defaults.type == REG_NONE);
        CheckStringAgainstStore(source, primary, defaults, NULL, 0);
        return;
    }
    // cbSize means two things here. For a default it is passed as the size of the whole block; for
    // a stored value it counts the string's bytes alone, so the rest is added. With 8-byte
    // pointers, 2 strings and 10 bytes, that is the offset of strings plus 16 + 10 + 16.
    if (form == STRING_FORM_LIST) {
        const SettingStringList* list = static_cast<const SettingStringList*>(buffer);
        if (source == VALUE_SOURCE_BUILTIN || source == VALUE_SOURCE_SUPPRESSED) {
            FUZZ_CHECK(StringListFault(list, cbSize).empty());
        } else {
            // The block holds the header, the string's bytes and a zero tail.
            FUZZ_CHECK(StringListFault(list, offsetof(SettingStringList, strings) +
                                                 list->count * sizeof(WCHAR*) + cbSize + 16)
                           .empty());
            // No bytes are handed over, since the block starts with the list header and not with
            // the raw string.
            CheckStringAgainstStore(source, primary, defaults, NULL, 0);
        }
    } else {
        CheckStringAgainstStore(source, primary, defaults, static_cast<const BYTE*>(buffer),
                                cbSize);
    }
    // The block belongs to the caller and is released last, because the checks above read from it.
    FUZZ_CHECK(FreeSettingBuffer(buffer) == ERROR_SUCCESS);
}

// Makes one write (0 a flag, 1 a number, otherwise a string), reduces data to the bytes that
// should have been stored, and compares them with what the key then holds.
void CallWriter(FuzzInput& in, const Arguments& args, uint32_t writer)
{
    // A mode that is neither delete nor suppress is a plain write, both in the writers and in the
    // checks below.
    const DWORD mode = in.Choice(4);
    DWORD result = 0;
    Bytes data;
    DWORD number = 0;
    DWORD isMulti = 0;
    if (writer == 0) {
        number = in.Word();
        result = SetSettingFlag(args.scope, mode, args.sessionId, args.subkey.c_str(), args.root,
                                args.defaultsRoot, args.valueName, number);
    } else if (writer == 1) {
        number = in.Word();
        result = SetSettingDword(args.scope, mode, args.sessionId, args.subkey.c_str(),
                                 args.root, args.defaultsRoot, args.valueName, number);
    } else {
        data = in.Take(in.Choice(40));
        // Values above 1 are drawn too, because any non-zero value must select a multi-string.
        isMulti = in.Byte() & 3;
        const bool nullData = data.empty() && in.Bool();
        // A string measured by the writer: the caller's bytes hold a
        // terminator, and what is stored ends with the first one.
        const bool measured = !data.empty() && in.Bool();
        if (measured) {
            // Pads to a whole unit before adding the terminator: 5 bytes become 5 + 1 + 2 = 8. The
            // last unit is therefore zero, which ends the scan below.
            data.resize(data.size() + (data.size() & 1) + sizeof(WCHAR), 0);
        }
        result = SetSettingString(args.scope, mode, args.sessionId, args.subkey.c_str(),
                                  args.root, args.defaultsRoot, args.valueName,
                                  nullData ? NULL : data.data(),
                                  measured ? 0 : static_cast<DWORD>(data.size()), isMulti);
        // The bytes 61 00 00 00 62 00 00 00 stop the scan at 2, so the 4 bytes up to there are
        // expected. A multi-string passed with size 0 is refused by the writer and leaves at the
        // result check.
        if (measured && mode != WRITE_MODE_SUPPRESS) {
            size_t end = 0;
            while (data[end] != 0 || data[end + 1] != 0) {
                end += 2;
            }
            data.resize(end + 2);
        } else if (measured) {
            // Suppressing measures nothing and was told a size of 0, so the marker must be empty.
            data.clear();
        }
    }
    // Nothing is claimed about the store after an error: a suppressing write, for one, may already
    // have deleted the old value.
    if (result != ERROR_SUCCESS || args.valueName == NULL || args.registryFailureArmed) {
        return;
    }
    // A writer that succeeds must have had a path to write to, so ComposePaths must have built the
    // same one.
    FUZZ_CHECK(args.hasPrimary);
    DisarmFailures();
    for (const WCHAR* key : {args.primaryPath, args.defaultsPath}) {
        PlatformTest_DenyKeyAccess(key, 0);
    }
    const StoredValue stored = ReadStoredValue(args.primaryPath, args.valueName);
    if (mode == WRITE_MODE_DELETE) {
        FUZZ_CHECK(!stored.present);
    } else if (writer != 2) {
        // Only the number writer leaves a marker; a suppressed flag is stored as REG_DWORD. Given
        // 7, the flag writer must store 1 and the number writer 7.
        const bool marker = writer == 1 && mode == WRITE_MODE_SUPPRESS;
        DWORD word = writer == 0 ? (number != 0 ? 1 : 0) : number;
        FUZZ_CHECK(stored.present && stored.type == (marker ? REG_NONE : REG_DWORD));
        FUZZ_CHECK(stored.bytes.size() == 4 && memcmp(stored.bytes.data(), &word, 4) == 0);
    } else if (mode == WRITE_MODE_SUPPRESS) {
        FUZZ_CHECK(stored.present && stored.type == REG_NONE && stored.bytes == data);
    } else if (!data.empty()) {
        FUZZ_CHECK(stored.present && stored.type == (isMulti != 0 ? REG_MULTI_SZ : REG_SZ));
        FUZZ_CHECK(stored.bytes == data);
    }
}

// Runs the two list steps in their required order: measuring yields the header size and block size
// that building relies on, so both must be given the same bytes.
void CallListOperations(FuzzInput& in)
{
    Bytes bytes = in.Take(in.Choice(64));
    DWORD cbHeader = 0;
    const DWORD cbList = MeasureSettingStringList(bytes.data(), static_cast<DWORD>(bytes.size()),
                                                  &cbHeader);
    // For 10 bytes of input the block is the header plus 26. It is more than zero even for empty
    // input.
    FUZZ_CHECK(cbList == cbHeader + bytes.size() + 16);
    void* block = calloc(1, cbList);
    SettingStringList* list = static_cast<SettingStringList*>(block);
    FUZZ_CHECK(BuildSettingStringList(bytes.data(), static_cast<DWORD>(bytes.size()), cbHeader,
                                      list) == ERROR_SUCCESS);
    // Building must find as many strings as measuring did, or the pointer table would not end
    // where the strings begin.
    FUZZ_CHECK(offsetof(SettingStringList, strings) + list->count * sizeof(WCHAR*) == cbHeader);
    FUZZ_CHECK(StringListFault(list, bytes).empty());
    free(block);
}

void CallKeyPath(const Arguments& args)
{
    WCHAR* keyPath = static_cast<WCHAR*>(malloc(KEY_PATH_CCH * sizeof(WCHAR)));
    // The fill makes every unit non-zero, so a path left without a terminator cannot pass by luck.
    memset(keyPath, 0xcc, KEY_PATH_CCH * sizeof(WCHAR));
    const DWORD result = BuildSettingKeyPath(args.scope, args.sessionId, args.subkey.c_str(),
                                             args.root, args.defaultsRoot, keyPath);
    // hasPrimary excludes the unknown scopes, for which the builder succeeds but writes nothing
    // that could be scanned.
    if (result == ERROR_SUCCESS && args.hasPrimary) {
        size_t length = 0;
        while (length < KEY_PATH_CCH && keyPath[length] != 0) {
            ++length;
        }
        FUZZ_CHECK(length < KEY_PATH_CCH);
    }
    free(keyPath);
}

