// The flag and number getters and their read primitives, set up with Win32
// calls only: these run on the stand-in and against a real registry alike.
#include <algorithm>
#include <string>

#include "support/store_test.h"

namespace {

// Drives GetSettingDword and GetSettingFlag through tables of rows, each giving what the registry
// holds and the value and source that must come back. DeleteTestTrees clears the keys, Put or
// PutDword writes the row's state, and the getter is then called through the Engine pointer type,
// which fits both getters. Out-words start as a sentinel, so a partly written or unwritten result
// can be told from a full one. Further tests vary the path arguments, the defaults scope and
// missing pointers. The last two call RegReadDword and RegReadFlag directly on the same kinds of
// stored state.
const WCHAR kValueName[] = TEXT("Probe");
// Four distinct non-zero bytes, so a read that fills only part of the word stays visible in the
// bytes it left alone.
const DWORD kSentinel = 0xDEADBEEF;
// No row of the RegReadDword table stores this byte, so finding it in the buffer means that
// nothing was written there.
const BYTE kSentinelByte = 0xCC;

// NO_KEY and KEY_ONLY both leave the value absent, but a read fails at a different step: opening
// the key for the first, querying the value for the second.
enum StoredKind { NO_KEY, KEY_ONLY, STORED };

// What one key holds for the value under test.
struct Stored {
    // Put looks at type and bytes only when this is STORED.
    StoredKind kind;
    DWORD type;
    Bytes bytes;
};

// REG_NONE is just a filler in these two constants. Put never reaches the type for these kinds, so
// neither one stores a marker.
const Stored kNoKey = {NO_KEY, REG_NONE, {}};
const Stored kKeyOnly = {KEY_ONLY, REG_NONE, {}};

// Lowest byte first, the order in which Windows keeps a REG_DWORD: 0x04030201 becomes 1, 2, 3, 4.
Bytes Le32(DWORD value)
{
    return Bytes{static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                 static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
}

Stored Dword(DWORD value)
{
    return Stored{STORED, REG_DWORD, Le32(value)};
}

// Type and byte count are independent here, which lets rows store combinations such as an 8-byte
// REG_NONE or a 2-byte REG_BINARY.
Stored Typed(DWORD type, const Bytes& bytes)
{
    return Stored{STORED, type, bytes};
}

// The terminator counts towards the size. "7" takes 4 bytes (37 00 00 00) and still fits a DWORD,
// while "abc" takes 8 and does not.
Stored Text(LPCWSTR text)
{
    return Stored{STORED, REG_SZ, ToBytesWithNul(text)};
}

// Twice the size of a DWORD. It serves as a REG_QWORD and also as a REG_NONE that is too long to
// act as a marker for the number getter.
const Bytes kEightBytes = {1, 2, 3, 4, 5, 6, 7, 8};

// NO_KEY matches neither branch and writes nothing, so the caller has to clear the trees first. A
// failed ASSERT in here returns from Put alone; the calling test records the failure and goes on.
void Put(LPCWSTR keyPath, const Stored& stored)
{
    if (stored.kind == KEY_ONLY) {
        // Writing a value of another name brings the key into being while kValueName stays absent.
        ASSERT_EQ(ERROR_SUCCESS, PutDword(keyPath, TEXT("Unrelated"), 1));
    } else if (stored.kind == STORED) {
        // data() of an empty vector may or may not be null, so a 0-byte value is passed as an
        // explicit NULL to make the call the same each time.
        ASSERT_EQ(ERROR_SUCCESS, PutValue(keyPath, kValueName, stored.type,
                                          stored.bytes.empty() ? NULL : stored.bytes.data(),
                                          static_cast<DWORD>(stored.bytes.size())));
    }
}

// Argument order: scope, flags, session id, subkey, root, defaults root, value name, default
// value, then the out-words for the value and its source. Sharing one signature lets the same rows
// and runner serve both getters.
typedef DWORD (*Engine)(DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD*,
                        DWORD*);

struct LookupCase {
    const char* name;
    // Stored at TEST_SESSION7_KEY, the key looked at first; the next field goes to
    // TEST_DEFAULTS_KEY.
    Stored primary;
    Stored defaults;
    DWORD flags;
    // The tables pick a number that no stored value would produce: 0x55 for the number getter and
    // 7 for the flag getter, which otherwise yields 0 or 1. A built-in result therefore can't be
    // mistaken for a stored one.
    DWORD defaultValue;
    DWORD expectedSource;
    DWORD expectedValue;  // the caller's word was pre-filled with kSentinel
};

// Runs one row at the session 7 record key, with and without pSource: the
// lookup must not depend on whether the source is asked for.
void RunLookupCase(Engine engine, const LookupCase& c)
{
    SCOPED_TRACE(c.name);
    // Needed before each row, because a NO_KEY state writes nothing and would otherwise see the
    // keys of the row before.
    DeleteTestTrees();
    Put(TEST_SESSION7_KEY, c.primary);
    Put(TEST_DEFAULTS_KEY, c.defaults);

    DWORD value = kSentinel;
    DWORD source = kSentinel;
    // Session 7 with an empty subkey leads to TEST_SESSION7_KEY, and a NULL defaults root leads to
    // TEST_DEFAULTS_KEY, the two keys just filled.
    EXPECT_EQ(0u, engine(KEY_SCOPE_CONNECTION, c.flags, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                         kValueName, c.defaultValue, &value, &source));
    EXPECT_EQ(c.expectedValue, value);
    EXPECT_EQ(c.expectedSource, source);

    // A fresh word rather than the one used above: that one already holds the expected value and
    // would hide a second call that wrote nothing.
    DWORD valueWithoutSource = kSentinel;
    EXPECT_EQ(0u, engine(KEY_SCOPE_CONNECTION, c.flags, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                         kValueName, c.defaultValue, &valueWithoutSource, NULL));
    EXPECT_EQ(c.expectedValue, valueWithoutSource);
}

class NumberLookupTest : public StoreTest {};

TEST_F(NumberLookupTest, DwordOutcomes)
{
    // The rows pin this order of decisions. A primary value of at most 4 bytes wins, unless its
    // type is REG_NONE: then the search stops and the default is returned as suppressed. A longer
    // value, REG_NONE included, counts as absent and the defaults key is tried, where REG_NONE has
    // no special meaning. Found bytes overwrite only the low end of the caller's word, so 2A 00
    // over 0xDEADBEEF gives 0xDEAD002A, and a 0-byte value leaves the word alone while its source
    // is still reported.
    const LookupCase cases[] = {
        {"REG_DWORD at primary wins over defaults", Dword(7), Dword(9), 0, 0x55,
         VALUE_SOURCE_PRIMARY, 7},
        {"a stored 0 at primary is a value", Dword(0), Dword(9), 0, 0x55, VALUE_SOURCE_PRIMARY, 0},
        {"no primary key: defaults", kNoKey, Dword(9), 0, 0x55, VALUE_SOURCE_DEFAULTS, 9},
        {"primary key without the value: defaults", kKeyOnly, Dword(9), 0, 0x55,
         VALUE_SOURCE_DEFAULTS, 9},
        {"absent at both: built-in", kNoKey, kKeyOnly, 0, 0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"skip defaults: built-in although defaults holds it", kNoKey, Dword(9),
         LOOKUP_SKIP_DEFAULTS, 0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"4-byte REG_NONE at primary is a marker", Typed(REG_NONE, Le32(3)), Dword(9), 0, 0x55,
         VALUE_SOURCE_SUPPRESSED, 0x55},
        {"a marker holds with skip defaults too", Typed(REG_NONE, Le32(3)), Dword(9),
         LOOKUP_SKIP_DEFAULTS, 0x55, VALUE_SOURCE_SUPPRESSED, 0x55},
        {"0-byte REG_NONE at primary is a marker", Typed(REG_NONE, {}), Dword(9), 0, 0x55,
         VALUE_SOURCE_SUPPRESSED, 0x55},
        {"2-byte REG_NONE at primary is a marker", Typed(REG_NONE, {1, 2}), Dword(9), 0, 0x55,
         VALUE_SOURCE_SUPPRESSED, 0x55},
        {"8-byte REG_NONE at primary counts as absent", Typed(REG_NONE, kEightBytes), Dword(9), 0,
         0x55, VALUE_SOURCE_DEFAULTS, 9},
        {"8-byte REG_NONE at primary, nothing at defaults", Typed(REG_NONE, kEightBytes), kNoKey,
         0, 0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"4-byte REG_NONE at defaults is an ordinary value", kNoKey, Typed(REG_NONE, Le32(9)), 0,
         0x55, VALUE_SOURCE_DEFAULTS, 9},
        {"0-byte REG_NONE at defaults leaves the word", kNoKey, Typed(REG_NONE, {}), 0, 0x55,
         VALUE_SOURCE_DEFAULTS, kSentinel},
        {"REG_QWORD at primary is too long", Typed(REG_QWORD, kEightBytes), Dword(9), 0, 0x55,
         VALUE_SOURCE_DEFAULTS, 9},
        {"three characters and a terminator are too long", Text(TEXT("abc")), Dword(9), 0, 0x55,
         VALUE_SOURCE_DEFAULTS, 9},
        {"5 bytes at primary, nothing at defaults", Typed(REG_BINARY, {1, 2, 3, 4, 5}), kNoKey, 0,
         0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"too long at both: built-in", Typed(REG_QWORD, kEightBytes), Typed(REG_QWORD, kEightBytes),
         0, 0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"REG_SZ \"7\" reads as its bytes", Text(TEXT("7")), Dword(9), 0, 0x55,
         VALUE_SOURCE_PRIMARY, 0x37},
        {"2-byte value writes only its own bytes", Typed(REG_BINARY, {0x2A, 0x00}), Dword(9), 0,
         0x55, VALUE_SOURCE_PRIMARY, 0xDEAD002A},
        {"1-byte value", Typed(REG_BINARY, {0x11}), kNoKey, 0, 0x55, VALUE_SOURCE_PRIMARY,
         0xDEADBE11},
        {"3-byte value, first byte lowest", Typed(REG_BINARY, {0x01, 0x02, 0x03}), kNoKey, 0, 0x55,
         VALUE_SOURCE_PRIMARY, 0xDE030201},
        {"0-byte value at primary leaves the word", Typed(REG_BINARY, {}), Dword(9), 0, 0x55,
         VALUE_SOURCE_PRIMARY, kSentinel},
        {"short value at defaults writes only its own bytes", kNoKey,
         Typed(REG_BINARY, {0x2A, 0x00}), 0, 0x55, VALUE_SOURCE_DEFAULTS, 0xDEAD002A},
        {"flag bits other than skip defaults are ignored", kNoKey, Dword(9), 0xFFFFFFFEu, 0x55,
         VALUE_SOURCE_DEFAULTS, 9},
        {"skip defaults among other bits", kNoKey, Dword(9), 0xFFFFFFFFu, 0x55,
         VALUE_SOURCE_BUILTIN, 0x55},
    };
    for (const LookupCase& c : cases) {
        RunLookupCase(GetSettingDword, c);
    }
}

TEST_F(NumberLookupTest, FlagOutcomes)
{
    // A found value reads as 1 if any stored byte is non-zero and as 0 otherwise, and the whole
    // word is written. 0x100 is stored as 00 01 00 00, so testing the lowest byte alone would fail
    // its row. REG_NONE does not suppress anything here, unlike in the number getter. The built-in
    // default is passed through as 7, not reduced to 1. Flags 0xFFFFFFFE and 0xFFFFFFFF differ
    // only in bit 0, so the last two rows tie skipping the defaults to that bit.
    const LookupCase cases[] = {
        {"REG_DWORD 2 at primary reads as 1", Dword(2), Dword(0), 0, 7, VALUE_SOURCE_PRIMARY, 1},
        {"REG_DWORD 0 at primary reads as 0", Dword(0), Dword(1), 0, 7, VALUE_SOURCE_PRIMARY, 0},
        {"0-byte REG_NONE is an ordinary value for flags", Typed(REG_NONE, {}), Dword(1), 0, 7,
         VALUE_SOURCE_PRIMARY, 0},
        {"4-byte REG_NONE holding 0x100 reads as 1", Typed(REG_NONE, Le32(0x100)), Dword(0), 0, 7,
         VALUE_SOURCE_PRIMARY, 1},
        {"REG_SZ \"0\" has a non-zero byte", Text(TEXT("0")), Dword(0), 0, 7,
         VALUE_SOURCE_PRIMARY, 1},
        {"REG_SZ of only a terminator reads as 0", Text(TEXT("")), Dword(1), 0, 7,
         VALUE_SOURCE_PRIMARY, 0},
        {"only the highest byte set", Typed(REG_BINARY, {0, 0, 0, 1}), kNoKey, 0, 7,
         VALUE_SOURCE_PRIMARY, 1},
        {"a 1-byte 0 writes the whole word", Typed(REG_BINARY, {0}), kNoKey, 0, 7,
         VALUE_SOURCE_PRIMARY, 0},
        {"a 1-byte 0x80", Typed(REG_BINARY, {0x80}), kNoKey, 0, 7, VALUE_SOURCE_PRIMARY, 1},
        {"absent at both: the default unreduced", kNoKey, kNoKey, 0, 7, VALUE_SOURCE_BUILTIN, 7},
        {"primary key without the value: defaults", kKeyOnly, Dword(3), 0, 7,
         VALUE_SOURCE_DEFAULTS, 1},
        {"no primary key: defaults", kNoKey, Dword(3), 0, 7, VALUE_SOURCE_DEFAULTS, 1},
        {"0-byte REG_NONE at defaults reads as 0", kNoKey, Typed(REG_NONE, {}), 0, 7,
         VALUE_SOURCE_DEFAULTS, 0},
        {"skip defaults: built-in although defaults holds it", kNoKey, Dword(3),
         LOOKUP_SKIP_DEFAULTS, 7, VALUE_SOURCE_BUILTIN, 7},
        {"8 bytes at primary are too long", Typed(REG_QWORD, kEightBytes), Dword(0), 0, 7,
         VALUE_SOURCE_DEFAULTS, 0},
        {"5 bytes at both: built-in", Typed(REG_BINARY, {1, 2, 3, 4, 5}),
         Typed(REG_BINARY, {1, 2, 3, 4, 5}), 0, 7, VALUE_SOURCE_BUILTIN, 7},
        {"flag bits other than skip defaults are ignored", kNoKey, Dword(3), 0xFFFFFFFEu, 7,
         VALUE_SOURCE_DEFAULTS, 1},
        {"skip defaults among other bits", kNoKey, Dword(3), 0xFFFFFFFFu, 7, VALUE_SOURCE_BUILTIN,
         7},
    };
    for (const LookupCase& c : cases) {
        RunLookupCase(GetSettingFlag, c);
    }
}

// Converts one char at a time without decoding, which is enough for the digits and minus sign that
// std::to_string produces.
WString Widen(const std::string& text)
{
    return WString(text.begin(), text.end());
}

// Each row stores one value at one key, so the reported source tells whether the arguments led the
// getter to that key.
struct PlacementCase {
    const char* name;
    DWORD scope;
    DWORD sessionId;
    LPCWSTR subkey;
    LPCWSTR root;
    LPCWSTR defaultsRoot;
    // An owned string rather than a literal pointer, because the path for the caller's own session
    // is put together at run time.
    WString storedAt;  // key that holds the value 5
    DWORD expectedSource;
};

// Where the getters look, for both engines: the number reads 5, the flag 1.
TEST_F(NumberLookupTest, LooksAtTheKeysItsArgumentsName)
{
    // The session the test runs in differs between machines, so its id has to be asked for before
    // the expected path can be built.
    DWORD caller = 0;
    ASSERT_EQ(0u, GetCallerSessionId(&caller));
    // The id is expected in the path as a signed decimal: an id of 0xFFFFFFFF would appear as -1,
    // not as 4294967295.
    const WString callerKey = WString(TEST_SESSION_ROOT TEXT("\\")) +
                              Widen(std::to_string(static_cast<int32_t>(caller))) +
                              TEXT("\\Connection");

    // TEST_SESSION7_KEY and TEST_DEFAULTS_KEY end in a separator, so "Sub" can be pasted straight
    // on. The built-in rows place the value next to the right key, at the parent, in another
    // session or under the standard defaults root, to show that the getter does not fall back to
    // it. Root scope leaves the session id out of the path, and the unknown scope 3 yields nothing
    // at the primary step, so the lookup carries on to the defaults.
    const PlacementCase cases[] = {
        {"subkey below the session's key", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"),
         SESSION_RECORD_ROOT, NULL, TEST_SESSION7_KEY TEXT("Sub"), VALUE_SOURCE_PRIMARY},
        {"subkey below the defaults root", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"),
         SESSION_RECORD_ROOT, NULL, TEST_DEFAULTS_KEY TEXT("Sub"), VALUE_SOURCE_DEFAULTS},
        {"the defaults root itself is not the subkey's", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"),
         SESSION_RECORD_ROOT, NULL, TEST_DEFAULTS_KEY, VALUE_SOURCE_BUILTIN},
        {"the session's key itself is not the subkey's", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"),
         SESSION_RECORD_ROOT, NULL, TEST_SESSION7_KEY, VALUE_SOURCE_BUILTIN},
        {"another session's key", KEY_SCOPE_CONNECTION, 8, TEXT(""), SESSION_RECORD_ROOT, NULL,
         TEST_SESSION7_KEY, VALUE_SOURCE_BUILTIN},
        {"user scope, NULL root", KEY_SCOPE_USER, 7, TEXT(""), NULL, NULL,
         TEXT("Software\\Policies\\Velmora\\7\\User"), VALUE_SOURCE_PRIMARY},
        {"root scope, own root", KEY_SCOPE_ROOT, 7, TEXT("Sub"), TEXT("Software\\Velmora\\R"),
         NULL, TEXT("Software\\Velmora\\R\\Sub"), VALUE_SOURCE_PRIMARY},
        {"own defaults root", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"), SESSION_RECORD_ROOT,
         TEXT("Software\\Velmora\\Custom"), TEXT("Software\\Velmora\\Custom\\Sub"),
         VALUE_SOURCE_DEFAULTS},
        {"own defaults root: the standard one is not read", KEY_SCOPE_CONNECTION, 7, TEXT("Sub"),
         SESSION_RECORD_ROOT, TEXT("Software\\Velmora\\Custom"), TEST_DEFAULTS_KEY TEXT("Sub"),
         VALUE_SOURCE_BUILTIN},
        {"unknown scope goes to the defaults step", 3, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
         TEST_DEFAULTS_KEY, VALUE_SOURCE_DEFAULTS},
        {"the caller's session", KEY_SCOPE_CONNECTION, CURRENT_SESSION_ID, TEXT(""),
         SESSION_RECORD_ROOT, NULL, callerKey, VALUE_SOURCE_PRIMARY},
    };
    // Here stored is the result each getter gives for the stored 5: the number unchanged, the flag
    // reduced to 1.
    const struct {
        const char* name;
        Engine engine;
        DWORD stored;
    } engines[] = {{"number", GetSettingDword, 5}, {"flag", GetSettingFlag, 1}};

    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A value left over from an earlier row could be found in place of this row's and turn an
        // expected built-in result into a hit.
        DeleteTestTrees();
        ASSERT_EQ(ERROR_SUCCESS, PutDword(c.storedAt.c_str(), kValueName, 5));
        for (const auto& e : engines) {
            SCOPED_TRACE(e.name);
            DWORD value = kSentinel;
            DWORD source = kSentinel;
            EXPECT_EQ(0u, e.engine(c.scope, 0, c.sessionId, c.subkey, c.root, c.defaultsRoot,
                                   kValueName, 0x55, &value, &source));
            EXPECT_EQ(c.expectedSource, source);
            // When nothing is found both getters must return 0x55 as it is; the flag getter
            // doesn't reduce it.
            EXPECT_EQ(c.expectedSource == VALUE_SOURCE_BUILTIN ? 0x55u : e.stored, value);
        }
    }
}

// With the defaults scope the primary key and the defaults key are one key.
TEST_F(NumberLookupTest, DefaultsScopeReadsOneKeyTwice)
{
    // No row expects the defaults source: whatever is found is found at the primary step. The
    // marker row shows that the number getter stops there, since going on to read the same key as
    // defaults would give 9. The flag getter takes the same 4 bytes as an ordinary value and
    // returns 1.
    const struct {
        const char* name;
        Stored stored;
        DWORD dwordSource;
        DWORD dwordValue;
        DWORD flagSource;
        DWORD flagValue;
    } cases[] = {
        {"absent: built-in", kKeyOnly, VALUE_SOURCE_BUILTIN, 0x55, VALUE_SOURCE_BUILTIN, 0x55},
        {"a value: primary", Dword(9), VALUE_SOURCE_PRIMARY, 9, VALUE_SOURCE_PRIMARY, 1},
        {"a marker hides it from the number getter", Typed(REG_NONE, Le32(9)),
         VALUE_SOURCE_SUPPRESSED, 0x55, VALUE_SOURCE_PRIMARY, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTestTrees();
        // The value lies below the defaults root only. The session id and record root passed to
        // the getters would lead elsewhere, so finding it shows that the scope decides the key.
        Put(TEST_DEFAULTS_KEY TEXT("Sub"), c.stored);

        DWORD value = kSentinel;
        DWORD source = kSentinel;
        EXPECT_EQ(0u, GetSettingDword(KEY_SCOPE_DEFAULTS, 0, 7, TEXT("Sub"), SESSION_RECORD_ROOT,
                                      NULL, kValueName, 0x55, &value, &source));
        EXPECT_EQ(c.dwordSource, source);
        EXPECT_EQ(c.dwordValue, value);

        // Both words still hold the number getter's results, so they are reset to make the flag
        // getter's own writes visible.
        value = kSentinel;
        source = kSentinel;
        EXPECT_EQ(0u, GetSettingFlag(KEY_SCOPE_DEFAULTS, 0, 7, TEXT("Sub"), SESSION_RECORD_ROOT,
                                     NULL, kValueName, 0x55, &value, &source));
        EXPECT_EQ(c.flagSource, source);
        EXPECT_EQ(c.flagValue, value);
    }
}

TEST_F(NumberLookupTest, RefusesMissingRequiredPointers)
{
    // Found at once if the arguments were not checked, so a write would show.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(TEST_SESSION7_KEY, kValueName, 9));
    ASSERT_EQ(ERROR_SUCCESS, PutDword(TEST_DEFAULTS_KEY, kValueName, 9));

    const Engine engines[] = {GetSettingDword, GetSettingFlag};
    for (Engine engine : engines) {
        SCOPED_TRACE(engine == GetSettingDword ? "number" : "flag");
        // A false member makes the call pass NULL for that argument. pSource stays valid in each
        // row, so the getter has somewhere to write if it touches its outputs before checking.
        const struct {
            const char* name;
            bool subkey;
            bool valueName;
            bool pValue;
        } cases[] = {
            {"NULL subkey", false, true, true},
            {"NULL valueName", true, false, true},
            {"NULL pValue", true, true, false},
            {"all three NULL", false, false, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            DWORD value = kSentinel;
            DWORD source = kSentinel;
            // The Win32 error macros are signed constants; the cast keeps both sides of the
            // comparison unsigned.
            EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                      engine(KEY_SCOPE_CONNECTION, 0, 7, c.subkey ? TEXT("") : NULL,
                             SESSION_RECORD_ROOT, NULL, c.valueName ? kValueName : NULL, 0x55,
                             c.pValue ? &value : NULL, &source));
            // In the rows with a NULL pValue this word is not handed to the getter, so there the
            // source check is the one that tells.
            EXPECT_EQ(kSentinel, value);
            EXPECT_EQ(kSentinel, source);
        }
    }
}

struct ReadDwordCase {
    const char* name;
    LPCWSTR keyPath;
    Stored stored;  // at TEST_SESSION7_KEY
    // The buffer size passed to RegReadDword. Rows use 0, 2, 4 and 8, since the primitive accepts
    // sizes other than a DWORD's.
    DWORD cbData;
    DWORD expectedResult;
    // The marker word starts as the sentinel, so a 0 in the failing rows means that RegReadDword
    // writes it even when the read fails.
    DWORD expectedMarker;
    Bytes written;  // leading bytes of the buffer after a successful read
};

TEST_F(NumberLookupTest, RegReadDwordResults)
{
    const LPCWSTR kKey = TEST_SESSION7_KEY;
    // Size is judged before type: an 8-byte REG_NONE into 4 bytes gives ERROR_MORE_DATA and no
    // marker. That agrees with the number getter treating such a value as absent rather than as
    // suppressed.
    const ReadDwordCase cases[] = {
        {"missing key: the open's 2", kKey, kNoKey, 4, ERROR_FILE_NOT_FOUND, 0, {}},
        {"missing value: the query's 2", kKey, kKeyOnly, 4, ERROR_FILE_NOT_FOUND, 0, {}},
        {"REG_DWORD", kKey, Dword(0x04030201), 4, 0, 0, {1, 2, 3, 4}},
        {"path without the trailing separator", TEXT("Software\\Velmora\\Orn\\Session\\7\\Connection"),
         Dword(0x04030201), 4, 0, 0, {1, 2, 3, 4}},
        {"2-byte value into 4", kKey, Typed(REG_BINARY, {0x2A, 0}), 4, 0, 0, {0x2A, 0}},
        {"4-byte REG_NONE sets the marker", kKey, Typed(REG_NONE, Le32(9)), 4, 0, 1, {9, 0, 0, 0}},
        {"0-byte REG_NONE sets the marker", kKey, Typed(REG_NONE, {}), 4, 0, 1, {}},
        {"8 bytes into 4: 234", kKey, Typed(REG_QWORD, kEightBytes), 4, ERROR_MORE_DATA, 0, {}},
        {"8-byte REG_NONE into 4: 234, no marker", kKey, Typed(REG_NONE, kEightBytes), 4,
         ERROR_MORE_DATA, 0, {}},
        {"8 bytes into 8", kKey, Typed(REG_QWORD, kEightBytes), 8, 0, 0, kEightBytes},
        {"REG_DWORD into 2: 234", kKey, Dword(7), 2, ERROR_MORE_DATA, 0, {}},
        {"0-byte value into 0", kKey, Typed(REG_BINARY, {}), 0, 0, 0, {}},
    };
    for (const ReadDwordCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTestTrees();
        Put(TEST_SESSION7_KEY, c.stored);

        // Larger than the biggest cbData in the table, 8, so at least 4 guard bytes follow the
        // part the read may use.
        BYTE buffer[12];
        std::fill(buffer, buffer + sizeof(buffer), kSentinelByte);
        DWORD marker = kSentinel;
        EXPECT_EQ(c.expectedResult,
                  RegReadDword(HKEY_LOCAL_MACHINE, c.keyPath, kValueName, buffer, c.cbData, &marker));
        EXPECT_EQ(c.expectedMarker, marker);
        // After 234 the registry may leave anything within cbData; nothing
        // beyond it may be written.
        size_t untouchedFrom = c.expectedResult == DWORD(ERROR_MORE_DATA) ? c.cbData : c.written.size();
        if (c.expectedResult == DWORD(ERROR_SUCCESS)) {
            EXPECT_EQ(c.written, Bytes(buffer, buffer + c.written.size()));
        }
        // For the 2-byte value read into 4 bytes, this covers bytes 2 to 11: the unused rest of
        // the allowed size must stay untouched too. When the key or value is missing, it covers
        // the whole buffer.
        EXPECT_TRUE(std::all_of(buffer + untouchedFrom, buffer + sizeof(buffer),
                                [](BYTE b) { return b == kSentinelByte; }));
    }
}

struct ReadFlagCase {
    const char* name;
    Stored stored;
    DWORD expectedResult;
    DWORD expectedValue;
};

TEST_F(NumberLookupTest, RegReadFlagResults)
{
    // A failed read leaves the caller's word alone, while a successful read of 0 bytes writes 0.
    // Callers have to go by the result code, as the word by itself doesn't say whether anything
    // was found.
    const ReadFlagCase cases[] = {
        {"missing key: the open's 2, word untouched", kNoKey, ERROR_FILE_NOT_FOUND, kSentinel},
        {"missing value: the query's 2, word untouched", kKeyOnly, ERROR_FILE_NOT_FOUND,
         kSentinel},
        {"8 bytes: 234, word untouched", Typed(REG_QWORD, kEightBytes), ERROR_MORE_DATA,
         kSentinel},
        {"REG_DWORD 0x100", Dword(0x100), 0, 1},
        {"REG_DWORD 0", Dword(0), 0, 0},
        {"0-byte REG_NONE", Typed(REG_NONE, {}), 0, 0},
        {"1-byte 0", Typed(REG_BINARY, {0}), 0, 0},
    };
    for (const ReadFlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTestTrees();
        Put(TEST_SESSION7_KEY, c.stored);

        DWORD value = kSentinel;
        EXPECT_EQ(c.expectedResult,
                  RegReadFlag(HKEY_LOCAL_MACHINE, TEST_SESSION7_KEY, kValueName, &value));
        EXPECT_EQ(c.expectedValue, value);
    }
}

}  // namespace
