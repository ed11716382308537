// The module's two exports, reached the way an application reaches them and
// set up with Win32 calls only, so they run against the real registry too.
#include <string>

#include "support/module_loader.h"
#include "support/store_test.h"

namespace {

// Runs one registry value, in several types and places, through the exported functions. Each case
// clears the test trees, stores the value under the caller's session, another session or nowhere,
// may put 0x99 in the defaults key, and compares the number returned. The session id is asked of
// GetCallerSessionId, so the keys fit whichever session the test runs in.
const WCHAR kValueName[] = TEXT("ClientHardwareId");

// The id is printed as a signed number, so 0xFFFFFFFF names the key "-1".
WString ConnectionKey(DWORD sessionId)
{
    std::string number = std::to_string(static_cast<int32_t>(sessionId));
    return WString(TEST_SESSION_ROOT TEXT("\\")) + WString(number.begin(), number.end()) +
           TEXT("\\Connection\\");
}

class SerialNumberTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(LoadModuleExports(&exports_));
        ASSERT_EQ(0u, GetCallerSessionId(&session_));
    }

    ModuleExports exports_ = {};
    DWORD session_ = 0;
};

enum Where { NOWHERE, CALLER_SESSION, OTHER_SESSION };

struct SerialCase {
    const char* name;
    Where where;  // the session key that holds the value
    DWORD type;
    Bytes bytes;
    bool defaultsValue;  // the defaults key holds REG_DWORD 0x99
    DWORD expected;
};

TEST_F(SerialNumberTest, ReturnsTheCallerSessionsHardwareId)
{
    // Little-endian bytes: 78 56 34 12 read as a DWORD are 0x12345678, and 2A 00 below reads as
    // 0x2A, which is 42.
    const Bytes kStored = {0x78, 0x56, 0x34, 0x12};
    const SerialCase cases[] = {
        {"REG_DWORD at the session's key", CALLER_SESSION, REG_DWORD, kStored, true, 0x12345678},
        {"absent there: the defaults key's", NOWHERE, REG_NONE, {}, true, 0x99},
        {"4-byte REG_NONE there hides the defaults", CALLER_SESSION, REG_NONE, kStored, true, 0},
        {"absent at both", NOWHERE, REG_NONE, {}, false, 0},
        {"2-byte REG_BINARY 2A 00", CALLER_SESSION, REG_BINARY, {0x2A, 0x00}, true, 42},
        {"more than 4 bytes there: the defaults key's", CALLER_SESSION, REG_BINARY,
         {1, 2, 3, 4, 5}, true, 0x99},
        {"another session's value is not the caller's", OTHER_SESSION, REG_DWORD, kStored, false,
         0},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a value stored by the case before would answer for a case that expects
        // none.
        DeleteTestTrees();
        if (c.where != NOWHERE) {
            // The next id up is enough to be a different session from the caller's.
            DWORD session = c.where == CALLER_SESSION ? session_ : session_ + 1;
            ASSERT_EQ(ERROR_SUCCESS,
                      PutValue(ConnectionKey(session).c_str(), kValueName, c.type,
                               c.bytes.empty() ? NULL : c.bytes.data(),
                               static_cast<DWORD>(c.bytes.size())));
        }
        if (c.defaultsValue) {
            ASSERT_EQ(ERROR_SUCCESS, PutDword(TEST_DEFAULTS_KEY, kValueName, 0x99));
        }
        EXPECT_EQ(c.expected, exports_.getSerialNumber());
    }
}

TEST_F(SerialNumberTest, SecondExportIsNotSupported)
{
    const DWORD arguments[] = {0, 1, 0xFFFFFFFFu};
    for (DWORD argument : arguments) {
        SCOPED_TRACE(testing::Message() << "argument " << argument);
        // A marker that the call must replace, so a stale error code cannot satisfy the check.
        SetLastError(12345);
        EXPECT_EQ(0u, exports_.getSerialNumber2(argument));
        EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());
    }
}

}  // namespace
