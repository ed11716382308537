// The flag and number getters where only the stand-in can show it: injected
// registry failures, denied keys, an unresolvable session, and the record of
// which keys were opened.
#include <ostream>
#include <string>
#include <vector>

#include "platform/test_controls.h"
#include "support/store_test.h"

namespace {

const WCHAR kValueName[] = TEXT("Probe");
// Differs from the stored numbers and from the built-in 0x55 used below, so an output that was not
// written stands out.
const DWORD kSentinel = 0xDEADBEEF;
// Has to name the key that the getters reach with the connection scope, session 7, an empty subkey
// and SESSION_RECORD_ROOT, because the tests store values here and compare recorded paths with it.
const WCHAR kPrimaryKey[] = TEST_SESSION7_KEY;
const WCHAR kDefaultsKey[] = TEST_DEFAULTS_KEY;

struct Call {
    DWORD operation;
    WString keyPath;

    // Needed to compare whole call lists. Paths must match unit for unit, so a difference in case
    // or in a closing separator counts as a different key.
    bool operator==(const Call& other) const
    {
        return operation == other.operation && keyPath == other.keyPath;
    }
};

// GoogleTest finds this function through the namespace of Call and uses it when two lists differ;
// without it a failure would show raw bytes.
void PrintTo(const Call& call, std::ostream* os)
{
    // Indexed by the operation code, so the order must follow the codes: 1 is an open and 6 a
    // close. Code 0 and anything from 7 up print as a question mark.
    static const char* const names[] = {"?", "open", "create", "query", "set", "delete", "close"};
    *os << (call.operation < 7 ? names[call.operation] : "?") << " ";
    for (WCHAR unit : call.keyPath) {
        *os << (unit < 0x80 ? static_cast<char>(unit) : '?');
    }
}

typedef std::vector<Call> Calls;

Calls RecordedCalls()
{
    Calls calls;
    for (DWORD i = 0; i < PlatformTest_CallCount(); ++i) {
        WCHAR keyPath[KEY_PATH_CCH + 1] = {};
        DWORD operation = 0;
        // If an entry cannot be read the test fails, but the entry is still added with operation
        // 0, so the printed list keeps its length and shows the gap as a question mark.
        EXPECT_TRUE(PlatformTest_GetCall(i, &operation, keyPath, KEY_PATH_CCH + 1));
        calls.push_back(Call{operation, keyPath});
    }
    return calls;
}

// The three calls of a read whose open succeeded, whether or not the value was there: a failed
// query is still followed by the close.
Calls ReadAt(LPCWSTR keyPath)
{
    return Calls{{PLATFORM_REG_OPEN, keyPath}, {PLATFORM_REG_QUERY, keyPath},
                 {PLATFORM_REG_CLOSE, keyPath}};
}

// Joins two reads in the order they must happen. The first list is taken by value, so the shared
// lists it is given stay unchanged.
Calls operator+(Calls first, const Calls& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// When the open fails there is no handle, so neither a query nor a close may follow.
const Calls kOpenOnlyPrimary = {{PLATFORM_REG_OPEN, kPrimaryKey}};
const Calls kOpenOnlyDefaults = {{PLATFORM_REG_OPEN, kDefaultsKey}};

// Both getters share this signature, which lets one test body drive them. In order: scope, flags,
// session, subkey, root, defaults root, value name, built-in value, then the outputs for value and
// source.
typedef DWORD (*Engine)(DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD*,
                        DWORD*);

const struct {
    const char* name;
    Engine engine;
} kEngines[] = {{"number", GetSettingDword}, {"flag", GetSettingFlag}};

class NumberLookupStandinTest : public StoreTest {};

// A read that fails at the primary key for any reason counts as absence.
TEST_F(NumberLookupStandinTest, FailedPrimaryReadFallsToDefaults)
{
    const struct {
        const char* name;
        DWORD denyKinds;       // on the primary key
        DWORD failOperation;   // the next call of it fails
        DWORD failError;
    } cases[] = {
        {"read denied", PLATFORM_DENY_READ, 0, 0},
        {"open fails", 0, PLATFORM_REG_OPEN, ERROR_ACCESS_DENIED},
        {"query fails with access denied", 0, PLATFORM_REG_QUERY, ERROR_ACCESS_DENIED},
        {"query fails on a deleted key", 0, PLATFORM_REG_QUERY, ERROR_KEY_DELETED},
    };
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(PlatformTest_Reset());
            // The primary key holds 0 and the defaults key 9, so a non-zero answer cannot have
            // come from the primary key.
            ASSERT_EQ(ERROR_SUCCESS, PutDword(kPrimaryKey, kValueName, 0));
            ASSERT_EQ(ERROR_SUCCESS, PutDword(kDefaultsKey, kValueName, 9));
            PlatformTest_DenyKeyAccess(TEXT("Software\\Velmora\\Orn\\Session\\7\\Connection"),
                                       c.denyKinds);
            // Armed only after the values are stored; otherwise the setup's own registry calls
            // could use up the one failure meant for the getter.
            if (c.failOperation != 0) {
                PlatformTest_FailNextRegCall(c.failOperation, c.failError);
            }
            DWORD value = kSentinel;
            DWORD source = kSentinel;
            EXPECT_EQ(0u, e.engine(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                                   kValueName, 0x55, &value, &source));
            EXPECT_EQ(VALUE_SOURCE_DEFAULTS, source);
            // The number getter gives 9 and the flag getter 1 for the same stored 9, so the shared
            // check only rules out the primary's 0 and the built-in 0x55.
            EXPECT_NE(0u, value);
            EXPECT_NE(0x55u, value);
        }
    }
}

// Nothing is stored at the primary key and the defaults key cannot be read, which leaves the
// built-in. The flag getter also hands back 0x55 as given; it does not turn a built-in into 1.
TEST_F(NumberLookupStandinTest, DeniedDefaultsGiveTheBuiltIn)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(kDefaultsKey, kValueName, 9));
    PlatformTest_DenyKeyAccess(kDefaultsKey, PLATFORM_DENY_READ);
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        DWORD value = kSentinel;
        DWORD source = kSentinel;
        EXPECT_EQ(0u, e.engine(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                               kValueName, 0x55, &value, &source));
        EXPECT_EQ(VALUE_SOURCE_BUILTIN, source);
        EXPECT_EQ(0x55u, value);
    }
}

// Marks a row that stores nothing under the value name; it is not one of the registry types the
// rows use.
const DWORD kNoValue = 0xFFFFFFFF;

// A row describes what is stored and the exact calls that must follow. The primary key and its
// value are separate fields because a missing key ends at the open, while a missing value is only
// noticed at the query.
struct RecordCase {
    const char* name;
    bool number;        // GetSettingDword, else GetSettingFlag
    bool primaryKey;    // the primary key exists
    DWORD primaryType;  // REG_DWORD value, REG_NONE marker, or kNoValue
    bool defaultsValue;
    DWORD flags;
    DWORD expectedSource;
    Calls expectedCalls;
};

// Each key is opened, queried once and closed; the defaults key only when the
// primary key did not answer.
TEST_F(NumberLookupStandinTest, OpensTheDefaultsKeyOnlyWhenNeeded)
{
    const Calls primary = ReadAt(kPrimaryKey);
    const Calls defaults = ReadAt(kDefaultsKey);
    // A number absent from an existing primary key costs six calls: open, query and close there,
    // then the same at the defaults key. Without a primary key it costs four, since the first open
    // fails. A REG_NONE marker is an answer in itself, so the defaults key stays closed although
    // it holds 9.
    const RecordCase cases[] = {
        {"number found at primary", true, true, REG_DWORD, true, 0, VALUE_SOURCE_PRIMARY, primary},
        {"flag found at primary", false, true, REG_DWORD, true, 0, VALUE_SOURCE_PRIMARY, primary},
        {"marker at primary", true, true, REG_NONE, true, 0, VALUE_SOURCE_SUPPRESSED, primary},
        {"skip defaults, value absent", true, true, kNoValue, true, LOOKUP_SKIP_DEFAULTS,
         VALUE_SOURCE_BUILTIN, primary},
        {"skip defaults, flag absent", false, true, kNoValue, true, LOOKUP_SKIP_DEFAULTS,
         VALUE_SOURCE_BUILTIN, primary},
        {"skip defaults, no primary key", true, false, kNoValue, true, LOOKUP_SKIP_DEFAULTS,
         VALUE_SOURCE_BUILTIN, kOpenOnlyPrimary},
        {"number absent at primary", true, true, kNoValue, true, 0, VALUE_SOURCE_DEFAULTS,
         primary + defaults},
        {"flag from defaults", false, false, kNoValue, true, 0, VALUE_SOURCE_DEFAULTS,
         kOpenOnlyPrimary + defaults},
        {"no key at all", true, false, kNoValue, false, 0, VALUE_SOURCE_BUILTIN,
         kOpenOnlyPrimary + kOpenOnlyDefaults},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlatformTest_Reset());
        if (c.primaryKey) {
            // Another value creates the key without the one being looked up, so the open succeeds
            // and the query finds nothing.
            ASSERT_EQ(ERROR_SUCCESS, PutDword(kPrimaryKey, TEXT("Unrelated"), 1));
        }
        if (c.primaryType != kNoValue) {
            // The four bytes are 7 in little-endian order. The marker row stores the same bytes
            // under REG_NONE, so only the type sets it apart from a number. The length leaves out
            // the literal's own terminator.
            ASSERT_EQ(ERROR_SUCCESS,
                      PutValue(kPrimaryKey, kValueName, c.primaryType, "\x07\0\0\0", 4));
        }
        if (c.defaultsValue) {
            ASSERT_EQ(ERROR_SUCCESS, PutDword(kDefaultsKey, kValueName, 9));
        }
        // Switched on after the setup so that its writes do not appear in the list that is
        // compared below.
        PlatformTest_RecordCalls(TRUE);
        DWORD value = kSentinel;
        DWORD source = kSentinel;
        Engine engine = c.number ? GetSettingDword : GetSettingFlag;
        EXPECT_EQ(0u, engine(KEY_SCOPE_CONNECTION, c.flags, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                             kValueName, 0x55, &value, &source));
        EXPECT_EQ(c.expectedSource, source);
        EXPECT_EQ(c.expectedCalls, RecordedCalls());
    }
}

// No key path to read: the defaults step runs as for any absent value, and
// nothing is opened from a path that was never built.
TEST_F(NumberLookupStandinTest, NoPrimaryKeyWithoutAPath)
{
    // Two ways to end up without a path: the session cannot be found, or the scope is unknown. The
    // scope rows leave the process query working, so there the scope alone is the cause.
    const struct {
        const char* name;
        DWORD scope;
        DWORD processQueryError;
        bool defaultsValue;
        DWORD expectedSource;
        Calls expectedCalls;
    } cases[] = {
        {"session not found, defaults hold it", KEY_SCOPE_CONNECTION, ERROR_INVALID_PARAMETER,
         true, VALUE_SOURCE_DEFAULTS, ReadAt(kDefaultsKey)},
        {"session not found, user scope, nothing stored", KEY_SCOPE_USER, ERROR_ACCESS_DENIED,
         false, VALUE_SOURCE_BUILTIN, kOpenOnlyDefaults},
        {"scope 0", 0, 0, true, VALUE_SOURCE_DEFAULTS, ReadAt(kDefaultsKey)},
        {"scope 3", 3, 0, true, VALUE_SOURCE_DEFAULTS, ReadAt(kDefaultsKey)},
        {"scope 17", 17, 0, false, VALUE_SOURCE_BUILTIN, kOpenOnlyDefaults},
    };
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(PlatformTest_Reset());
            // The process's session holds a value that must not be found.
            ASSERT_EQ(ERROR_SUCCESS,
                      PutDword(TEST_SESSION_ROOT TEXT("\\0\\Connection"), kValueName, 3));
            ASSERT_EQ(ERROR_SUCCESS, PutDword(TEST_SESSION_ROOT TEXT("\\0\\User"), kValueName, 3));
            if (c.defaultsValue) {
                ASSERT_EQ(ERROR_SUCCESS, PutDword(kDefaultsKey, kValueName, 9));
            }
            PlatformTest_FailProcessQuery(c.processQueryError);
            PlatformTest_RecordCalls(TRUE);
            DWORD value = kSentinel;
            DWORD source = kSentinel;
            // CURRENT_SESSION_ID forces the session lookup that the injected failure breaks. Its
            // error does not reach the caller: the getter still returns 0 and reports where the
            // value came from.
            EXPECT_EQ(0u, e.engine(c.scope, 0, CURRENT_SESSION_ID, TEXT(""), SESSION_RECORD_ROOT,
                                   NULL, kValueName, 0x55, &value, &source));
            EXPECT_EQ(c.expectedSource, source);
            // The list must begin with the defaults key. Even a failed open at a primary path
            // would show up here as an extra entry.
            EXPECT_EQ(c.expectedCalls, RecordedCalls());
        }
    }
}

// Subkey, value name and value output are each left out in turn. The check has to come before the
// first open, so one count after both getters have run must still be 0.
TEST_F(NumberLookupStandinTest, MissingPointerTouchesNoKey)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(kPrimaryKey, kValueName, 9));
    PlatformTest_RecordCalls(TRUE);
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        DWORD value = kSentinel;
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                  e.engine(KEY_SCOPE_CONNECTION, 0, 7, NULL, SESSION_RECORD_ROOT, NULL, kValueName,
                           0, &value, NULL));
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                  e.engine(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL, NULL, 0,
                           &value, NULL));
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                  e.engine(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                           kValueName, 0, NULL, NULL));
    }
    EXPECT_EQ(0u, PlatformTest_CallCount());
}

// The primitives hand up the registry's own code: the open's when it fails,
// else the query's.
TEST_F(NumberLookupStandinTest, PrimitivesPassTheRegistryCodeUp)
{
    const struct {
        const char* name;
        // The first row passes a number that is no open key. The cast goes through ULONG_PTR to
        // give the integer the width of a handle.
        HKEY rootKey;
        DWORD denyKinds;
        DWORD failOperation;
        DWORD failError;
        DWORD expected;
    } cases[] = {
        {"a root key that is no key", reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), 0, 0,
         0, ERROR_INVALID_HANDLE},
        {"read denied at open", HKEY_LOCAL_MACHINE, PLATFORM_DENY_READ, 0, 0, ERROR_ACCESS_DENIED},
        {"open fails", HKEY_LOCAL_MACHINE, 0, PLATFORM_REG_OPEN, ERROR_BAD_PATHNAME,
         ERROR_BAD_PATHNAME},
        {"query fails", HKEY_LOCAL_MACHINE, 0, PLATFORM_REG_QUERY, ERROR_KEY_DELETED,
         ERROR_KEY_DELETED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int number = 0; number < 2; ++number) {
            SCOPED_TRACE(number ? "RegReadDword" : "RegReadFlag");
            // The reset sits in the inner loop because an injected failure is used up by one call:
            // the second primitive needs its own stored value and its own failure.
            ASSERT_TRUE(PlatformTest_Reset());
            ASSERT_EQ(ERROR_SUCCESS, PutDword(kPrimaryKey, kValueName, 7));
            PlatformTest_DenyKeyAccess(kPrimaryKey, c.denyKinds);
            if (c.failOperation != 0) {
                PlatformTest_FailNextRegCall(c.failOperation, c.failError);
            }
            DWORD value = kSentinel;
            DWORD marker = kSentinel;
            DWORD result = number ? RegReadDword(c.rootKey, kPrimaryKey, kValueName, &value,
                                                 sizeof(value), &marker)
                                  : RegReadFlag(c.rootKey, kPrimaryKey, kValueName, &value);
            EXPECT_EQ(c.expected, result);
            // A failed read leaves the caller's value alone, but RegReadDword sets the marker to 0
            // even then, so a caller never sees a stale marker after an error.
            EXPECT_EQ(kSentinel, value);
            if (number) {
                EXPECT_EQ(0u, marker);
            }
        }
    }
}

// The registry may leave anything in the buffer with ERROR_MORE_DATA; the
// flag read owns its word and the number lookup moves on to the defaults key.
TEST_F(NumberLookupStandinTest, BufferAfterMoreDataIsNotReliedOn)
{
    PlatformTest_ScribbleOnMoreData(TRUE);
    const BYTE eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes do not fit into the four that a DWORD read offers, which is what brings up
    // ERROR_MORE_DATA.
    ASSERT_EQ(ERROR_SUCCESS, PutValue(kPrimaryKey, kValueName, REG_QWORD, eight, sizeof(eight)));

    DWORD flag = kSentinel;
    EXPECT_EQ(DWORD(ERROR_MORE_DATA),
              RegReadFlag(HKEY_LOCAL_MACHINE, kPrimaryKey, kValueName, &flag));
    EXPECT_EQ(kSentinel, flag);

    // The same 9 at the defaults key is returned as 9 by the number getter and as 1 by the flag
    // getter, which reports any non-zero number as 1.
    const struct {
        const char* name;
        Engine engine;
        DWORD expected;
    } engines[] = {{"number", GetSettingDword, 9}, {"flag", GetSettingFlag, 1}};
    ASSERT_EQ(ERROR_SUCCESS, PutDword(kDefaultsKey, kValueName, 9));
    for (const auto& e : engines) {
        SCOPED_TRACE(e.name);
        DWORD value = kSentinel;
        DWORD source = kSentinel;
        EXPECT_EQ(0u, e.engine(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                               kValueName, 0x55, &value, &source));
        EXPECT_EQ(VALUE_SOURCE_DEFAULTS, source);
        EXPECT_EQ(e.expected, value);
    }
}

// A shorter value at the defaults key writes only its own bytes: the caller's
// high-order bytes survive a primary read that failed with ERROR_MORE_DATA,
// whatever the registry left in the buffer then.
TEST_F(NumberLookupStandinTest, CallersHighBytesSurviveAScribbledPrimaryRead)
{
    const BYTE eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BYTE two[] = {0x2A, 0};
    // The first two rows differ only in scribbling and must give the same result. The third shows
    // that the built-in replaces the whole DWORD, so no high-order bytes of the caller remain in
    // 0x55.
    const struct {
        const char* name;
        BOOL scribble;
        BOOL atPrimary;
        DWORD flags;
        DWORD expected;
        DWORD source;
    } cases[] = {
        {"no scribbling", FALSE, TRUE, 0, 0xC0DE002A, VALUE_SOURCE_DEFAULTS},
        {"scribbled primary read", TRUE, TRUE, 0, 0xC0DE002A, VALUE_SOURCE_DEFAULTS},
        {"scribbled, defaults skipped: the built-in", TRUE, TRUE, LOOKUP_SKIP_DEFAULTS, 0x55,
         VALUE_SOURCE_BUILTIN},
        {"no primary value", TRUE, FALSE, 0, 0xC0DE002A, VALUE_SOURCE_DEFAULTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlatformTest_Reset());
        // Set after the reset and before the lookup, so each row runs with its own choice and not
        // that of the row before.
        PlatformTest_ScribbleOnMoreData(c.scribble);
        if (c.atPrimary) {
            ASSERT_EQ(ERROR_SUCCESS,
                      PutValue(kPrimaryKey, kValueName, REG_BINARY, eight, sizeof(eight)));
        }
        ASSERT_EQ(ERROR_SUCCESS, PutValue(kDefaultsKey, kValueName, REG_BINARY, two, sizeof(two)));
        // The upper half is the caller's mark. The two bytes 2A 00 from the defaults key replace
        // the low half only, which makes 0xC0DE002A. Had the scribbled primary read reached this
        // variable, the upper half would have changed.
        DWORD value = 0xC0DE0000;
        DWORD source = kSentinel;
        EXPECT_EQ(0u, GetSettingDword(KEY_SCOPE_CONNECTION, c.flags, 7, TEXT(""),
                                      SESSION_RECORD_ROOT, NULL, kValueName, 0x55, &value,
                                      &source));
        EXPECT_EQ(c.expected, value);
        EXPECT_EQ(c.source, source);
    }
}

}  // namespace
