// The caller's session under the stand-in's token and process controls: what
// the session lookup answers, what the key path builder does with it, and
// which session's hardware id the module returns.
#include <algorithm>

#include "platform/test_controls.h"
#include "session_store/store_internal.h"
#include "support/module_loader.h"
#include "support/store_test.h"

namespace {

// Put into the output variable before each lookup. None of the sessions expected below equals it,
// so a lookup that reports success without storing a session fails the comparison.
const DWORD kUnset = 0xDEADBEEF;
const WCHAR kSentinelUnit = 0xCCCC;

class SessionIdTest : public StoreTest {};

// With no token on the thread the lookup falls through to the process. The two values with the
// high bit set must come back unchanged as DWORDs; only the path builder reads a session as
// signed.
TEST_F(SessionIdTest, ProcessSessionWithoutImpersonation)
{
    const DWORD sessions[] = {0, 5, 0x80000000u, 0xFFFFFFFEu};
    for (DWORD processSession : sessions) {
        SCOPED_TRACE(testing::Message() << "process session " << processSession);
        PlatformTest_SetProcessSessionId(processSession);
        DWORD sessionId = kUnset;
        EXPECT_EQ(0u, GetCallerSessionId(&sessionId));
        EXPECT_EQ(processSession, sessionId);
    }
}

// The process is in session 0 and the client in session 3, so the number that comes back tells
// which of the two was asked.
TEST_F(SessionIdTest, ImpersonationTokenSpeaksForTheThread)
{
    PlatformTest_SetProcessSessionId(0);
    PlatformTest_ImpersonateSession(3);
    DWORD sessionId = kUnset;
    EXPECT_EQ(0u, GetCallerSessionId(&sessionId));
    EXPECT_EQ(3u, sessionId);

    // Once the thread has no token the same call must answer 0 again, which shows that the
    // client's 3 was not kept from the call before.
    PlatformTest_RevertToSelf();
    sessionId = kUnset;
    EXPECT_EQ(0u, GetCallerSessionId(&sessionId));
    EXPECT_EQ(0u, sessionId);
}

// One row of injected failures. An error field of 0 leaves that step working, so a row names only
// the steps it breaks, in the order the lookup takes them: token open, token query, process query.
struct FailureCase {
    const char* name;
    bool impersonate;  // as a client of session 3; the process is in session 5
    DWORD tokenOpenError;
    DWORD tokenQueryError;
    DWORD processQueryError;
    DWORD expectedResult;
    DWORD expectedSession;  // read only when the result is 0
};

// Only a thread without a token speaks for the process: any other failure is
// the answer, so a client is never served with the process's session.
TEST_F(SessionIdTest, FailuresAreTheAnswer)
{
    // The rows give each step its own code, so the result shows where the lookup stopped. With a
    // token query failing with ERROR_BAD_LENGTH and a process query failing with
    // ERROR_INVALID_PARAMETER, the result is ERROR_BAD_LENGTH. ERROR_NO_TOKEN at the open is the
    // one token failure that moves on: the row gets 0 and session 5, although the client is in
    // session 3.
    const FailureCase cases[] = {
        {"token query fails: its code, process not asked", true, 0, ERROR_BAD_LENGTH, 0,
         ERROR_BAD_LENGTH, 0},
        {"token query and process query fail: the token's code", true, 0, ERROR_BAD_LENGTH,
         ERROR_INVALID_PARAMETER, ERROR_BAD_LENGTH, 0},
        {"token open denied: its code, process not asked", true, ERROR_ACCESS_DENIED, 0, 0,
         ERROR_ACCESS_DENIED, 0},
        {"token open at a bad impersonation level: its code", true, ERROR_BAD_IMPERSONATION_LEVEL,
         0, 0, ERROR_BAD_IMPERSONATION_LEVEL, 0},
        {"token open denied on a thread without impersonation", false, ERROR_ACCESS_DENIED, 0, 0,
         ERROR_ACCESS_DENIED, 0},
        {"no token: the process's session", true, ERROR_NO_TOKEN, 0, 0, 0, 5},
        {"process query fails: its code", false, 0, 0, ERROR_INVALID_PARAMETER,
         ERROR_INVALID_PARAMETER, 0},
        {"process query fails with another code", false, 0, 0, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, 0},
        {"no token and the process query fails", false, ERROR_NO_TOKEN, 0, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, 0},
        {"impersonating: a failing process query does not matter", true, 0, 0,
         ERROR_INVALID_PARAMETER, 0, 3},
        {"not impersonating: a failing token query does not matter", false, 0, ERROR_BAD_LENGTH, 0,
         0, 5},
        // A failure that leaves no error code must still read as a failure.
        {"token query fails without an error code", true, 0, PLATFORM_FAIL_WITHOUT_ERROR, 0,
         ERROR_INTERNAL_ERROR, 0},
        {"token open fails without an error code: process not asked", true,
         PLATFORM_FAIL_WITHOUT_ERROR, 0, 0, ERROR_INTERNAL_ERROR, 0},
        {"process query fails without an error code", false, 0, 0, PLATFORM_FAIL_WITHOUT_ERROR,
         ERROR_INTERNAL_ERROR, 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A row must not inherit the failures or the token of the row before it. The process
        // session is set after the reset, so the reset cannot undo it.
        ASSERT_TRUE(PlatformTest_Reset());
        PlatformTest_SetProcessSessionId(5);
        if (c.impersonate) {
            PlatformTest_ImpersonateSession(3);
        }
        // All three controls are set in each row, zeros included, so the row alone decides which
        // steps fail.
        PlatformTest_FailTokenOpen(c.tokenOpenError);
        PlatformTest_FailTokenQuery(c.tokenQueryError);
        PlatformTest_FailProcessQuery(c.processQueryError);

        DWORD sessionId = kUnset;
        EXPECT_EQ(c.expectedResult, GetCallerSessionId(&sessionId));
        // After a failure the content of the output is not checked, so callers have no promise
        // about it and must look at the result first.
        if (c.expectedResult == 0) {
            EXPECT_EQ(c.expectedSession, sessionId);
        }
        // The checks above are EXPECTs, so a mismatch still reaches this line and the client's
        // token does not leak into the next row.
        PlatformTest_RevertToSelf();
    }
}

// The builder may write KEY_PATH_CCH units; the four behind them are a guard. The pre-fill is
// non-zero, so a terminator found in the buffer was put there by the code under test.
struct PathBuffer {
    WCHAR units[KEY_PATH_CCH + 4];

    PathBuffer() { std::fill(units, units + KEY_PATH_CCH + 4, kSentinelUnit); }
    // Searches only the part the builder may use. If there is no terminator the result is all
    // KEY_PATH_CCH units, which then fails the comparison instead of reading on past the buffer.
    WString Text() const { return WString(units, std::find(units, units + KEY_PATH_CCH, 0)); }
    // Covers the guard units too, so a write behind the allowed range also counts as a touch.
    bool Untouched() const
    {
        return std::all_of(units, units + KEY_PATH_CCH + 4,
                           [](WCHAR unit) { return unit == kSentinelUnit; });
    }
};

// CURRENT_SESSION_ID makes the builder ask for the caller's session, and the number is then
// printed as signed: 0xFFFFFFFE becomes -2 and 0x80000000 becomes -2147483648. The empty subkey
// leaves the path ending in a separator. The defaults root is NULL because neither scope reads it.
TEST_F(SessionIdTest, KeyPathTakesTheCallersSession)
{
    const struct {
        const char* name;
        DWORD processSession;
        bool impersonate;
        // Read only when impersonate is set; the other rows carry 0 here.
        DWORD clientSession;
        DWORD scope;
        LPCWSTR expected;
    } cases[] = {
        {"impersonating a client of session 3 in a process of session 0", 0, true, 3,
         KEY_SCOPE_CONNECTION, TEXT("R\\3\\Connection\\")},
        {"not impersonating: the process's session", 0, false, 0, KEY_SCOPE_USER,
         TEXT("R\\0\\User\\")},
        {"the process's session read as signed", 0xFFFFFFFEu, false, 0, KEY_SCOPE_CONNECTION,
         TEXT("R\\-2\\Connection\\")},
        {"the token's session read as signed", 7, true, 0x80000000u, KEY_SCOPE_USER,
         TEXT("R\\-2147483648\\User\\")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformTest_SetProcessSessionId(c.processSession);
        if (c.impersonate) {
            PlatformTest_ImpersonateSession(c.clientSession);
        }
        PathBuffer path;
        EXPECT_EQ(0u, BuildSettingKeyPath(c.scope, CURRENT_SESSION_ID, TEXT(""), TEXT("R"), NULL,
                                          path.units));
        EXPECT_EQ(WString(c.expected), path.Text());
        PlatformTest_RevertToSelf();
    }
}

// With every way to learn the session broken, only the two scopes that carry
// a session number and are asked for the caller's session can fail.
TEST_F(SessionIdTest, KeyPathAsksForTheSessionOnlyWhenItNeedsIt)
{
    // Both controls stay armed for the whole test. A path that comes out right below was therefore
    // built without a session lookup, or without depending on its answer.
    PlatformTest_FailTokenOpen(ERROR_ACCESS_DENIED);
    PlatformTest_FailProcessQuery(ERROR_INVALID_PARAMETER);
    const struct {
        const char* name;
        DWORD scope;
        DWORD sessionId;
        LPCWSTR expected;
    } cases[] = {
        {"root scope", KEY_SCOPE_ROOT, CURRENT_SESSION_ID, TEXT("R\\Sub")},
        {"defaults scope", KEY_SCOPE_DEFAULTS, CURRENT_SESSION_ID, TEXT("D\\Sub")},
        {"connection with an explicit session", KEY_SCOPE_CONNECTION, 7,
         TEXT("R\\7\\Connection\\Sub")},
        {"user with an explicit session", KEY_SCOPE_USER, 0xFFFFFFFEu, TEXT("R\\-2\\User\\Sub")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuffer path;
        EXPECT_EQ(0u,
                  BuildSettingKeyPath(c.scope, c.sessionId, TEXT("Sub"), TEXT("R"), TEXT("D"),
                                      path.units));
        EXPECT_EQ(WString(c.expected), path.Text());
    }

    // A scope the builder does not know gives 0 even with the session out of reach, and the buffer
    // stays as it was. A result of 0 alone is thus no proof that a path was written.
    PathBuffer unknown;
    EXPECT_EQ(0u, BuildSettingKeyPath(3, CURRENT_SESSION_ID, TEXT("Sub"), TEXT("R"), TEXT("D"),
                                      unknown.units));
    EXPECT_TRUE(unknown.Untouched());
}

// A failed session lookup must reach the caller with its own code and without a half-built path.
// Both scopes that carry a session number are tried with each failure.
TEST_F(SessionIdTest, KeyPathErrorLeavesThePathUntouched)
{
    const struct {
        const char* name;
        bool impersonate;
        DWORD tokenOpenError;
        DWORD tokenQueryError;
        DWORD processQueryError;
        DWORD expected;
    } cases[] = {
        {"token open denied", false, ERROR_ACCESS_DENIED, 0, 0, ERROR_ACCESS_DENIED},
        {"token query fails", true, 0, ERROR_BAD_LENGTH, 0, ERROR_BAD_LENGTH},
        {"process query fails", false, 0, 0, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    const DWORD scopes[] = {KEY_SCOPE_CONNECTION, KEY_SCOPE_USER};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlatformTest_Reset());
        if (c.impersonate) {
            PlatformTest_ImpersonateSession(3);
        }
        // These failures last until they are changed, unlike a one-time failure: each row needs
        // them for two scopes and, within each scope, for two builders.
        PlatformTest_FailTokenOpen(c.tokenOpenError);
        PlatformTest_FailTokenQuery(c.tokenQueryError);
        PlatformTest_FailProcessQuery(c.processQueryError);
        for (DWORD scope : scopes) {
            SCOPED_TRACE(testing::Message() << "scope " << scope);
            PathBuffer path;
            EXPECT_EQ(c.expected, BuildSettingKeyPath(scope, CURRENT_SESSION_ID, TEXT(""),
                                                      TEXT("R"), NULL, path.units));
            EXPECT_TRUE(path.Untouched());

            // BuildPrimaryKeyPath turns the error code into a plain FALSE. It writes a zero into
            // the last unit only, so the first unit still holds the fill, yet a reader that scans
            // for a terminator stops inside the buffer.
            PathBuffer primary;
            EXPECT_FALSE(BuildPrimaryKeyPath(scope, CURRENT_SESSION_ID, TEXT(""), TEXT("R"), NULL,
                                             primary.units));
            EXPECT_EQ(0, primary.units[KEY_PATH_CCH - 1]);
            EXPECT_EQ(kSentinelUnit, primary.units[0]);
        }
        PlatformTest_RevertToSelf();
    }
}

// Takes the session as text because that is how it stands in the path: "3" gives the test root
// followed by \3\Connection\, with the closing separator.
WString ConnectionKey(LPCWSTR sessionText)
{
    return WString(TEST_SESSION_ROOT TEXT("\\")) + sessionText + TEXT("\\Connection\\");
}

// Stores a different number at each key that could answer: 0x1000 for session 0, 0x3000 for
// session 3 and 0x99 for the defaults. The returned id then names the key it was read from.
class SerialNumberStandinTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so the export is not called
        // through a pointer that was never loaded.
        ASSERT_TRUE(LoadModuleExports(&exports_));
        ASSERT_EQ(ERROR_SUCCESS,
                  PutDword(ConnectionKey(TEXT("0")).c_str(), TEXT("ClientHardwareId"), 0x1000));
        ASSERT_EQ(ERROR_SUCCESS,
                  PutDword(ConnectionKey(TEXT("3")).c_str(), TEXT("ClientHardwareId"), 0x3000));
        // No test of this fixture expects 0x99; if it turns up, the defaults key was used.
        ASSERT_EQ(ERROR_SUCCESS, PutDword(TEST_DEFAULTS_KEY, TEXT("ClientHardwareId"), 0x99));
        PlatformTest_SetProcessSessionId(0);
    }

    ModuleExports exports_ = {};
};

// The export takes no session argument, so the thread's token at the moment of the call decides.
// The third call would still give 0x3000 if the module remembered its last answer.
TEST_F(SerialNumberStandinTest, FollowsTheThreadsImpersonation)
{
    EXPECT_EQ(0x1000u, exports_.getSerialNumber());
    PlatformTest_ImpersonateSession(3);
    EXPECT_EQ(0x3000u, exports_.getSerialNumber());
    PlatformTest_RevertToSelf();
    EXPECT_EQ(0x1000u, exports_.getSerialNumber());
}

// Without a session the answer is 0 at once: neither the process's session
// nor the defaults key may stand in for the caller's.
TEST_F(SerialNumberStandinTest, NoSessionNoRegistryCall)
{
    const struct {
        const char* name;
        bool impersonate;
        DWORD tokenOpenError;
        DWORD tokenQueryError;
        DWORD processQueryError;
    } cases[] = {
        {"process query fails", false, 0, 0, ERROR_INVALID_PARAMETER},
        {"client's token cannot be opened", true, ERROR_ACCESS_DENIED, 0, 0},
        {"client's token cannot be queried", true, 0, ERROR_BAD_LENGTH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controls are set and cleared by hand here; a full reset would also drop the keys
        // that SetUp stored.
        PlatformTest_FailTokenOpen(c.tokenOpenError);
        PlatformTest_FailTokenQuery(c.tokenQueryError);
        PlatformTest_FailProcessQuery(c.processQueryError);
        if (c.impersonate) {
            PlatformTest_ImpersonateSession(3);
        }
        // Emptying the record before switching it on leaves only the calls of the one export call
        // below to be counted.
        PlatformTest_ClearCalls();
        PlatformTest_RecordCalls(TRUE);
        EXPECT_EQ(0u, exports_.getSerialNumber());
        // The count is taken while recording is still on. It matters because an id of 0 alone
        // could also come from a failed read; zero calls show that the registry was not asked.
        DWORD calls = PlatformTest_CallCount();
        PlatformTest_RecordCalls(FALSE);
        EXPECT_EQ(0u, calls);
        PlatformTest_RevertToSelf();
        PlatformTest_FailTokenOpen(0);
        PlatformTest_FailTokenQuery(0);
        PlatformTest_FailProcessQuery(0);
    }
}

}  // namespace
