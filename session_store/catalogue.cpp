// The per-session accessors: one forwarding call each, with the record's
// fixed coordinates, the value's name and its built-in default.
#include <stddef.h>

#include "session_store/session_info.h"
#include "session_store/session_values.h"
#include "session_store/store_internal.h"

namespace {

// Session values live directly in the session's key, never in a subkey. The
// path then ends in a separator, which the registry accepts.
const WCHAR kRecordSubkey[] = TEXT("");
// Passed explicitly because a NULL root makes BuildSettingKeyPath use the policy root instead.
// With this root, session 3 and the empty subkey, the connection scope gives the root followed by
// \3\Connection\.
const WCHAR kSessionRecordRoot[] = SESSION_RECORD_ROOT;

// A string found nowhere has no default data; a size query for it still
// reports this many bytes.
const DWORD kStringDefaultSize = 4;

// The built-in default of every multi-string: no strings, its two NULs.
const WCHAR kEmptyMultiString[2] = {0, 0};
// sizeof of this array is passed as the default's size in bytes, so the size must cover both NULs
// and nothing more.
static_assert(sizeof(kEmptyMultiString) == 4, "the empty multi-string is two UTF-16 units");

// ---- Checks over the list itself -------------------------------------------

#define VALUE_NAME_OF(Name) #Name,
// Number and flag entries carry a default as a second argument, which the name table drops.
// Strings and multi-strings have only a name, hence the two adapters.
#define VALUE_NAME_OF_WITH_DEFAULT(Name, Default) #Name,
// Built from the same list that generates the accessors below, so the checks cover exactly the
// values that get accessors. Each adapter ends in a comma, which makes the expansion an
// initializer list.
constexpr const char* kValueNames[] = {SESSION_VALUE_LIST(
    VALUE_NAME_OF, VALUE_NAME_OF, VALUE_NAME_OF_WITH_DEFAULT, VALUE_NAME_OF_WITH_DEFAULT)};
#undef VALUE_NAME_OF
#undef VALUE_NAME_OF_WITH_DEFAULT

constexpr size_t kValueNameCount = sizeof(kValueNames) / sizeof(kValueNames[0]);

// Written by hand because the check runs at compile time, where the library's tolower cannot be
// used. Other characters pass through unchanged: 'Q' becomes 'q', '_' stays '_'.
constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameNameIgnoringCase(const char* a, const char* b)
{
    // Stops at the end of the shorter name, so neither pointer runs past its terminator.
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) {
            return false;
        }
    }
    // Equal only if both names ended together. For "Ab" and "abc" the loop leaves a terminator
    // against 'c', so a name that is a prefix of another does not count as a duplicate.
    return *a == *b;
}

constexpr bool ValueNamesAreUnique()
{
    for (size_t i = 0; i < kValueNameCount; ++i) {
        // Starting after i avoids comparing a name with itself and visits each pair once: 54 names
        // make 1431 comparisons, all done by the compiler.
        for (size_t j = i + 1; j < kValueNameCount; ++j) {
            if (SameNameIgnoringCase(kValueNames[i], kValueNames[j])) {
                return false;
            }
        }
    }
    return true;
}

// Adding or removing a list entry stops the build here until SESSION_VALUE_COUNT is changed with
// it.
static_assert(kValueNameCount == SESSION_VALUE_COUNT, "the session record holds 54 values");
// The registry compares value names without regard to case, so two names that
// differ only in case would be one value.
static_assert(ValueNamesAreUnique(), "session value names must differ beyond case");

}  // namespace

// ---- The accessors -----------------------------------------------------------

#define DEFINE_STRING_GETTERS(Name, defaultValue, defaultSize, form)                              \
    DWORD SessionInfo_Get##Name(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource)    \
    {                                                                                             \
        return GetSettingString(KEY_SCOPE_CONNECTION, 0, sessionId, kRecordSubkey,                \
                                kSessionRecordRoot, NULL, TEXT(#Name), defaultValue, defaultSize, \
                                buffer, pcbSize, pSource, form);                                  \
    }                                                                                             \
    DWORD SessionInfo_Get##Name##Alloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize,          \
                                       DWORD* pSource)                                            \
    {                                                                                             \
        return GetSettingStringAlloc(KEY_SCOPE_CONNECTION, 0, sessionId, kRecordSubkey,           \
                                     kSessionRecordRoot, NULL, TEXT(#Name), defaultValue,        \
                                     defaultSize, ppBuffer, pcbSize, pSource, form);              \
    }

// Unlike the getters, which fix the connection scope and mode 0, a setter leaves scope and mode to
// its caller. isMultiString tells the shared engine which kind of text it stores; cbData is a byte
// count.
#define DEFINE_STRING_SETTER(Name, isMultiString)                                                 \
    DWORD SessionInfo_Set##Name(DWORD scope, DWORD mode, DWORD sessionId, const void* data,       \
                                DWORD cbData)                                                     \
    {                                                                                             \
        return SetSettingString(scope, mode, sessionId, kRecordSubkey, kSessionRecordRoot,       \
                                NULL, TEXT(#Name), data, cbData, isMultiString);                  \
    }

// Yields a getter into the caller's buffer, an allocating getter and a setter. Name passes through
// a second macro here, so it must not itself be a defined macro: its expansion would end up in
// both the function names and the registry value name.
#define DEFINE_STRING_ACCESSORS(Name)                                                             \
    DEFINE_STRING_GETTERS(Name, NULL, kStringDefaultSize, STRING_FORM_PLAIN)                      \
    DEFINE_STRING_SETTER(Name, 0)

// Adds a List getter to the usual three. It uses the same allocating engine and default as the
// Alloc getter, and differs in asking for STRING_FORM_LIST; the cast only fits the typed result
// pointer to the engine's void** parameter.
#define DEFINE_MULTI_STRING_ACCESSORS(Name)                                                       \
    DEFINE_STRING_GETTERS(Name, kEmptyMultiString, sizeof(kEmptyMultiString),                     \
                          STRING_FORM_MULTI)                                                      \
    DWORD SessionInfo_Get##Name##List(DWORD sessionId, SettingStringList** ppList,                \
                                      DWORD* pcbSize, DWORD* pSource)                             \
    {                                                                                             \
        return GetSettingStringAlloc(KEY_SCOPE_CONNECTION, 0, sessionId, kRecordSubkey,           \
                                     kSessionRecordRoot, NULL, TEXT(#Name), kEmptyMultiString,   \
                                     sizeof(kEmptyMultiString),                                   \
                                     reinterpret_cast<void**>(ppList), pcbSize, pSource,          \
                                     STRING_FORM_LIST);                                           \
    }                                                                                             \
    DEFINE_STRING_SETTER(Name, 1)

// Numbers and flags differ only in their engines.
#define DEFINE_WORD_ACCESSORS(Name, Default, getEngine, setEngine)                                \
    DWORD SessionInfo_Get##Name(DWORD sessionId, DWORD* pValue, DWORD* pSource)                   \
    {                                                                                             \
        return getEngine(KEY_SCOPE_CONNECTION, 0, sessionId, kRecordSubkey, kSessionRecordRoot,  \
                         NULL, TEXT(#Name), Default, pValue, pSource);                            \
    }                                                                                             \
    DWORD SessionInfo_Set##Name(DWORD scope, DWORD mode, DWORD sessionId, DWORD value)            \
    {                                                                                             \
        return setEngine(scope, mode, sessionId, kRecordSubkey, kSessionRecordRoot, NULL,        \
                         TEXT(#Name), value);                                                     \
    }

// The number and flag engines must keep matching parameter lists, since one macro body calls
// either pair.
#define DEFINE_NUMBER_ACCESSORS(Name, Default) \
    DEFINE_WORD_ACCESSORS(Name, Default, GetSettingDword, SetSettingDword)
#define DEFINE_FLAG_ACCESSORS(Name, Default) \
    DEFINE_WORD_ACCESSORS(Name, Default, GetSettingFlag, SetSettingFlag)

// Generates all the accessors. The macros go by position: strings, multi-strings, numbers, flags,
// the same order as in kValueNames. An entry's name becomes both the function name and the
// registry value name, so renaming one makes the accessors look for a different value and leaves
// data stored under the old name unread. No semicolon follows, because the expansion consists of
// whole function definitions.
SESSION_VALUE_LIST(DEFINE_STRING_ACCESSORS, DEFINE_MULTI_STRING_ACCESSORS, DEFINE_NUMBER_ACCESSORS,
                   DEFINE_FLAG_ACCESSORS)
