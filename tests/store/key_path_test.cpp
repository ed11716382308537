// Key path composition and the caller's session, with Win32 calls only: these
// run on the stand-in and against a real registry alike.
#include <algorithm>
#include <string>

#include "session_store/store_internal.h"
#include "support/store_test.h"

namespace {

// Non-zero, so an unwritten buffer holds no terminator, and absent from the expected paths, so
// leftover fill cannot pass for text.
const WCHAR kSentinelUnit = 0xCCCC;
// Units behind the allowed range. A contiguous overrun, even by one unit, has to change the first
// of them.
const size_t kGuardCch = 8;

// A key path buffer of KEY_PATH_CCH units followed by guard units, all
// pre-filled, so that an overrun or a write that should not happen shows.
struct PathBuffer {
    WCHAR units[KEY_PATH_CCH + kGuardCch];

    PathBuffer() { std::fill(units, units + KEY_PATH_CCH + kGuardCch, kSentinelUnit); }

    // The text up to its terminator; without one inside the buffer, all of it.
    WString Text() const
    {
        const WCHAR* end = std::find(units, units + KEY_PATH_CCH, WCHAR(0));
        return WString(units, end);
    }
    // Text() quietly returns the whole buffer when no terminator is there, so the tests ask for
    // the terminator separately.
    bool Terminated() const
    {
        return std::find(units, units + KEY_PATH_CCH, WCHAR(0)) != units + KEY_PATH_CCH;
    }
    // Looks only at the units behind KEY_PATH_CCH and so holds for successful writes as well;
    // Untouched() is the stricter check for calls that must write nothing.
    bool GuardIntact() const
    {
        return std::all_of(units + KEY_PATH_CCH, units + KEY_PATH_CCH + kGuardCch,
                           [](WCHAR unit) { return unit == kSentinelUnit; });
    }
    bool Untouched() const
    {
        return std::all_of(units, units + KEY_PATH_CCH + kGuardCch,
                           [](WCHAR unit) { return unit == kSentinelUnit; });
    }
};

// Copies unit by unit without a character set conversion, which is enough for the digits and minus
// sign that SessionText passes in.
WString Widen(const std::string& text)
{
    return WString(text.begin(), text.end());
}

// How a session number appears inside a key path.
WString SessionText(DWORD sessionId)
{
    // The cast decides the text: 0xFFFFFFFE becomes "-2", where the unsigned number would print as
    // 4294967294. Numbers up to 0x7FFFFFFF look the same either way.
    return Widen(std::to_string(static_cast<int32_t>(sessionId)));
}

WString Repeat(size_t count, char unit)
{
    return WString(count, static_cast<WCHAR>(unit));
}

class KeyPathTest : public StoreTest {};

// The texts are plain pointers so that a row can hold NULL. NULL and an empty string mean
// different things for the two roots: NULL picks the built-in root, an empty string is used as
// given.
struct ShapeCase {
    const char* name;
    DWORD scope;
    DWORD sessionId;
    LPCWSTR subkey;
    LPCWSTR root;
    LPCWSTR defaultsRoot;
    LPCWSTR expected;
};

// Connection and user paths are root, session, scope name and subkey; root and defaults paths are
// just their root and the subkey. The separator before the subkey is written even when the subkey
// is empty. For example, root R, session 12, user scope and subkey Sub give R\12\User\Sub.
TEST_F(KeyPathTest, ComposesEachScope)
{
    const ShapeCase cases[] = {
        {"connection, record root, empty subkey", KEY_SCOPE_CONNECTION, 7, TEXT(""),
         SESSION_RECORD_ROOT, NULL, TEXT("Software\\Velmora\\Orn\\Session\\7\\Connection\\")},
        {"user, NULL root", KEY_SCOPE_USER, 0, TEXT(""), NULL, NULL,
         TEXT("Software\\Policies\\Velmora\\0\\User\\")},
        {"root scope, NULL root, session not read", KEY_SCOPE_ROOT, CURRENT_SESSION_ID, TEXT(""),
         NULL, TEXT("D"), TEXT("Software\\Policies\\Velmora\\")},
        {"root scope, own root and subkey", KEY_SCOPE_ROOT, 7, TEXT("Sub"), TEXT("R"), TEXT("D"),
         TEXT("R\\Sub")},
        {"defaults, NULL defaultsRoot, root and session not read", KEY_SCOPE_DEFAULTS,
         CURRENT_SESSION_ID, TEXT(""), TEXT("R"), NULL,
         TEXT("Software\\Velmora\\GroupPolicy\\Defaults\\")},
        {"defaults, own defaultsRoot, nested subkey", KEY_SCOPE_DEFAULTS, 7, TEXT("Sub\\Deeper"),
         TEXT("R"), TEXT("D"), TEXT("D\\Sub\\Deeper")},
        {"connection, non-empty subkey ends without a separator", KEY_SCOPE_CONNECTION, 7,
         TEXT("Sub"), TEXT("R"), TEXT("D"), TEXT("R\\7\\Connection\\Sub")},
        {"user ignores defaultsRoot", KEY_SCOPE_USER, 12, TEXT("Sub"), TEXT("R"), TEXT("D"),
         TEXT("R\\12\\User\\Sub")},
        {"empty root is used as it is", KEY_SCOPE_CONNECTION, 7, TEXT(""), TEXT(""), NULL,
         TEXT("\\7\\Connection\\")},
        {"empty defaultsRoot is used as it is", KEY_SCOPE_DEFAULTS, 7, TEXT("Sub"), NULL, TEXT(""),
         TEXT("\\Sub")},
        {"0x80000000 reads as the lowest signed number", KEY_SCOPE_CONNECTION, 0x80000000u,
         TEXT(""), TEXT("R"), NULL, TEXT("R\\-2147483648\\Connection\\")},
        {"0xFFFFFFFE reads as -2", KEY_SCOPE_USER, 0xFFFFFFFEu, TEXT(""), TEXT("R"), NULL,
         TEXT("R\\-2\\User\\")},
        {"0x7FFFFFFF reads as the highest signed number", KEY_SCOPE_CONNECTION, 0x7FFFFFFFu,
         TEXT(""), TEXT("R"), NULL, TEXT("R\\2147483647\\Connection\\")},
        {"digits in order, no padding", KEY_SCOPE_CONNECTION, 1002003u, TEXT(""), TEXT("R"), NULL,
         TEXT("R\\1002003\\Connection\\")},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuffer path;
        EXPECT_EQ(0u, BuildSettingKeyPath(c.scope, c.sessionId, c.subkey, c.root, c.defaultsRoot,
                                          path.units));
        EXPECT_EQ(WString(c.expected), path.Text());
        EXPECT_TRUE(path.Terminated());
        EXPECT_TRUE(path.GuardIntact());
    }
}

// The session is not known in advance on a real machine, so the expected text is made from the
// lookup's own answer. Both builds run on the same thread with the same token, so they must arrive
// at the same number.
TEST_F(KeyPathTest, CurrentSessionIsTheCallersSession)
{
    DWORD sessionId = 0xDEADBEEF;
    ASSERT_EQ(0u, GetCallerSessionId(&sessionId));
    // Guards the expectations below: without it, a lookup that returned 0 but stored nothing would
    // have the paths compared with a made-up session.
    ASSERT_NE(0xDEADBEEFu, sessionId);

    PathBuffer connection;
    EXPECT_EQ(0u, BuildSettingKeyPath(KEY_SCOPE_CONNECTION, CURRENT_SESSION_ID, TEXT(""),
                                      TEXT("R"), NULL, connection.units));
    EXPECT_EQ(TEXT("R\\") + SessionText(sessionId) + TEXT("\\Connection\\"), connection.Text());

    PathBuffer user;
    EXPECT_EQ(0u, BuildSettingKeyPath(KEY_SCOPE_USER, CURRENT_SESSION_ID, TEXT("Sub"), TEXT("R"),
                                      NULL, user.units));
    EXPECT_EQ(TEXT("R\\") + SessionText(sessionId) + TEXT("\\User\\Sub"), user.Text());
}

// The output pointer is required; a missing one is reported through the result.
TEST_F(KeyPathTest, CallerSessionRefusesNullPointer)
{
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetCallerSessionId(NULL));
}

// Owns its texts, since the long ones are made at run time by Repeat. It therefore cannot express
// a NULL root, which the shape rows cover.
struct LongCase {
    const char* name;
    DWORD scope;
    DWORD sessionId;
    WString subkey;
    WString root;
    WString defaultsRoot;
    WString expected;
};

// A path that is too long is cut and still reported with 0, so the caller cannot learn of the cut
// from the result. The text stops at 259 units so that its terminator still fits in the buffer.
TEST_F(KeyPathTest, CutsLongPathsAfter259Units)
{
    // Pieces are appended in order until the room is gone. With a root of 256 units the separator
    // makes 257, and only "12" of session 1234 fits before 259. With a root of 258 units the
    // separator takes the last place and the subkey adds nothing. For the long subkey, "R\" uses 2
    // units and 257 remain.
    const LongCase cases[] = {
        {"root of 300 units: its first 259, nothing appended", KEY_SCOPE_CONNECTION, 7,
         TEXT(""), Repeat(300, 'r'), TEXT("D"), Repeat(259, 'r')},
        {"root of 259 units takes nothing more", KEY_SCOPE_ROOT, 7, TEXT("Sub"),
         Repeat(259, 'r'), TEXT("D"), Repeat(259, 'r')},
        {"root of 258 units with scope 1: one separator, subkey dropped", KEY_SCOPE_ROOT, 7,
         TEXT("Sub"), Repeat(258, 'r'), TEXT("D"), Repeat(258, 'r') + TEXT("\\")},
        {"a piece that half fits is cut inside", KEY_SCOPE_CONNECTION, 1234, TEXT(""),
         Repeat(256, 'r'), TEXT("D"), Repeat(256, 'r') + TEXT("\\12")},
        {"long subkey", KEY_SCOPE_ROOT, 7, Repeat(300, 's'), TEXT("R"), TEXT("D"),
         TEXT("R\\") + Repeat(257, 's')},
        {"defaultsRoot of 300 units", KEY_SCOPE_DEFAULTS, 7, TEXT("Sub"), TEXT("R"),
         Repeat(300, 'd'), Repeat(259, 'd')},
        {"defaultsRoot of 258 units: one separator, subkey dropped", KEY_SCOPE_DEFAULTS, 7,
         TEXT("Sub"), TEXT("R"), Repeat(258, 'd'), Repeat(258, 'd') + TEXT("\\")},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuffer path;
        EXPECT_EQ(0u, BuildSettingKeyPath(c.scope, c.sessionId, c.subkey.c_str(), c.root.c_str(),
                                          c.defaultsRoot.c_str(), path.units));
        EXPECT_EQ(c.expected, path.Text());
        EXPECT_TRUE(path.Terminated());
        // The inputs reach 300 units, so a copy that ignored the limit would run into the guard
        // here.
        EXPECT_TRUE(path.GuardIntact());
    }
}

// The combined value shows that scopes are compared as whole numbers and not tested as bits. Both
// an explicit session and CURRENT_SESSION_ID are tried, since neither may change the outcome: a
// result of 0 and no write.
TEST_F(KeyPathTest, UnknownScopeWritesNothing)
{
    const DWORD scopes[] = {0, 3, 5, 8, 15, 17, KEY_SCOPE_CONNECTION | KEY_SCOPE_DEFAULTS,
                            0xFFFFFFFFu};
    const DWORD sessions[] = {7, CURRENT_SESSION_ID};
    for (DWORD scope : scopes) {
        for (DWORD sessionId : sessions) {
            SCOPED_TRACE(testing::Message() << "scope " << scope << ", session " << sessionId);
            PathBuffer path;
            EXPECT_EQ(0u, BuildSettingKeyPath(scope, sessionId, TEXT("Sub"), TEXT("R"), TEXT("D"),
                                              path.units));
            EXPECT_TRUE(path.Untouched());
        }
    }
}

// Unlike the two roots, the subkey has no default, so NULL is an error in each of the four scopes,
// including those that do not use a session. The error comes before any write to the path.
TEST_F(KeyPathTest, RefusesNullSubkeyOrPath)
{
    const DWORD scopes[] = {KEY_SCOPE_ROOT, KEY_SCOPE_CONNECTION, KEY_SCOPE_USER,
                            KEY_SCOPE_DEFAULTS};
    for (DWORD scope : scopes) {
        SCOPED_TRACE(testing::Message() << "scope " << scope);
        PathBuffer path;
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                  BuildSettingKeyPath(scope, 7, NULL, TEXT("R"), TEXT("D"), path.units));
        EXPECT_TRUE(path.Untouched());
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
                  BuildSettingKeyPath(scope, 7, TEXT(""), TEXT("R"), TEXT("D"), NULL));
    }
}

// BuildDefaultsKeyPath is called for its text alone, with no result to check. It follows the same
// limit: 257 units of root and a separator make 258, which leaves room for the "S" of "Sub".
TEST_F(KeyPathTest, DefaultsPathIsDefaultsRootAndSubkey)
{
    const struct {
        const char* name;
        WString defaultsRoot;
        // A WString cannot be NULL, so this flag tells the call below to pass NULL in place of the
        // empty defaultsRoot.
        bool nullRoot;
        WString subkey;
        WString expected;
    } cases[] = {
        {"NULL root, empty subkey", WString(), true, TEXT(""),
         TEXT("Software\\Velmora\\GroupPolicy\\Defaults\\")},
        {"NULL root, subkey", WString(), true, TEXT("Sub"),
         TEXT("Software\\Velmora\\GroupPolicy\\Defaults\\Sub")},
        {"own root", TEXT("D"), false, TEXT("Sub"), TEXT("D\\Sub")},
        {"root of 262 units: first 259, no separator, no subkey", Repeat(262, 'd'), false,
         TEXT("Sub"), Repeat(259, 'd')},
        {"root of 257 units: separator and one unit of the subkey", Repeat(257, 'd'), false,
         TEXT("Sub"), Repeat(257, 'd') + TEXT("\\S")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuffer path;
        BuildDefaultsKeyPath(c.nullRoot ? NULL : c.defaultsRoot.c_str(), c.subkey.c_str(),
                             path.units);
        EXPECT_EQ(c.expected, path.Text());
        EXPECT_TRUE(path.Terminated());
        EXPECT_TRUE(path.GuardIntact());
    }
}

// This builder answers FALSE where BuildSettingKeyPath would give 0 and write nothing, so its
// caller can tell that there is no path to open.
TEST_F(KeyPathTest, PrimaryPathOnlyForTheFourScopes)
{
    const DWORD unknown[] = {0, 3, 17};
    for (DWORD scope : unknown) {
        SCOPED_TRACE(testing::Message() << "scope " << scope);
        PathBuffer path;
        EXPECT_FALSE(BuildPrimaryKeyPath(scope, 7, TEXT("Sub"), TEXT("R"), TEXT("D"), path.units));
        // Only the last unit is set, so that no stale text reads as a path.
        EXPECT_EQ(0, path.units[KEY_PATH_CCH - 1]);
        // The range stops one unit short because the last unit is the zero checked above;
        // everything before it must still be the fill.
        EXPECT_TRUE(std::all_of(path.units, path.units + KEY_PATH_CCH - 1,
                                [](WCHAR unit) { return unit == kSentinelUnit; }));
        EXPECT_TRUE(path.GuardIntact());
    }

    // For known scopes the text is compared with what BuildSettingKeyPath makes of the same
    // arguments, so the shapes checked earlier hold for this builder too.
    const DWORD known[] = {KEY_SCOPE_ROOT, KEY_SCOPE_CONNECTION, KEY_SCOPE_USER,
                           KEY_SCOPE_DEFAULTS};
    for (DWORD scope : known) {
        SCOPED_TRACE(testing::Message() << "scope " << scope);
        PathBuffer primary;
        PathBuffer built;
        EXPECT_TRUE(BuildPrimaryKeyPath(scope, 7, TEXT("Sub"), TEXT("R"), TEXT("D"),
                                        primary.units));
        // An ASSERT, because a failed build would leave nothing meaningful to compare the primary
        // path with.
        ASSERT_EQ(0u, BuildSettingKeyPath(scope, 7, TEXT("Sub"), TEXT("R"), TEXT("D"),
                                          built.units));
        EXPECT_EQ(built.Text(), primary.Text());
    }
}

}  // namespace
