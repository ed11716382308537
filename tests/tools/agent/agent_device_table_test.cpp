// The device table policy: ids as administrators write them, the table read from the policy key with its bad entries
// reported beside the good ones, and the look-up of a client's name.
#include "tools/agent/device_table.h"

#include "agent_test_support.h"

#include <gtest/gtest.h>

namespace {

class DeviceTableTest : public StoreTest {};

TEST(HardwareIdText, DecimalAndHexInRange)
{
    const struct {
        const char* text;
        DWORD id;
    } good[] = {
        {"4242", 4242},          {"007", 7},
        {" 17\t", 17},           {"4294967295", 0xFFFFFFFFu},
        {"0x1092", 0x1092},      {"0XfF", 0xFF},
        {"0x00000001", 1},       {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x000000000010", 16},
    };
    for (const auto& entry : good) {
        SCOPED_TRACE(entry.text);
        DWORD id = 0;
        std::string reason;
        EXPECT_TRUE(agent::ParseHardwareId(Utf16OfAscii(entry.text), &id, &reason)) << reason;
        EXPECT_EQ(id, entry.id);
    }

    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "no id"},
        {"   ", "no id"},
        {"12x", "not a number"},
        {"-5", "not a number"},
        {"+5", "not a number"},
        {"1 2", "not a number"},
        {"0x", "not a number"},
        {"0xG1", "not a number"},
        {"x10", "not a number"},
        {"1e3", "not a number"},
        {"4294967296", "out of range"},
        {"99999999999999999999999", "out of range"},
        {"0x100000000", "out of range"},
        {"0", "0 is no hardware id"},
        {"0x0", "0 is no hardware id"},
    };
    for (const auto& entry : bad) {
        SCOPED_TRACE(entry.text);
        DWORD id = 12345;
        std::string reason;
        EXPECT_FALSE(agent::ParseHardwareId(Utf16OfAscii(entry.text), &id, &reason));
        EXPECT_NE(reason.find(entry.reason), std::string::npos) << reason;
        EXPECT_EQ(id, 12345u) << "a rejected id is not stored";
    }
    // A digit outside ASCII (FULLWIDTH DIGIT ONE) is not a digit here.
    DWORD id = 0;
    std::string reason;
    EXPECT_FALSE(agent::ParseHardwareId(std::basic_string<WCHAR>(1, 0xFF11), &id, &reason));
}

bool LookUp(const agent::DeviceTable& table, const std::string& name, DWORD* id)
{
    const WString wide = Utf16OfAscii(name);
    return agent::LookUpHardwareId(table, wide.data(), wide.size(), id);
}

std::map<std::string, std::string> ProblemsByName(const agent::DeviceTable& table)
{
    std::map<std::string, std::string> problems;
    for (const agent::DeviceTableProblem& problem : table.problems) {
        problems[problem.name] = problem.reason;
    }
    return problems;
}

TEST_F(DeviceTableTest, GoodEntriesAreFoundWithoutCaseAndBadOnesReported)
{
    const LPCWSTR key = AGENT_DEVICE_TABLE_KEY;
    ASSERT_EQ(PutString(key, u"THIN-07", u"4242"), ERROR_SUCCESS);
    ASSERT_EQ(PutString(key, u"thin-08", u"0x10"), ERROR_SUCCESS);
    ASSERT_EQ(PutDword(key, u"KIOSK", 99), ERROR_SUCCESS);
    ASSERT_EQ(PutString(key, u"TYPO", u"12x"), ERROR_SUCCESS);
    ASSERT_EQ(PutString(key, u"BIG", u"4294967296"), ERROR_SUCCESS);
    ASSERT_EQ(PutString(key, u"ZERO", u"0"), ERROR_SUCCESS);
    const BYTE bytes[] = {1, 2, 3, 4};
    ASSERT_EQ(PutValue(key, u"RAW", REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);

    const agent::DeviceTable table = agent::ReadDeviceTable();
    EXPECT_EQ(table.entries.size(), 3u);
    const std::map<std::string, std::string> problems = ProblemsByName(table);
    EXPECT_EQ(problems.size(), 4u);
    EXPECT_NE(problems.at("TYPO").find("\"12x\" is not a number"), std::string::npos);
    EXPECT_NE(problems.at("BIG").find("out of range"), std::string::npos);
    EXPECT_NE(problems.at("ZERO").find("no hardware id"), std::string::npos);
    EXPECT_NE(problems.at("RAW").find("of type 3"), std::string::npos);

    const struct {
        const char* client;
        bool found;
        DWORD id;
    } lookUps[] = {
        {"THIN-07", true, 4242}, {"thin-07", true, 4242}, {"Thin-08", true, 16},
        {"THIN-08", true, 16},   {"kiosk", true, 99},     {"THIN-09", false, 0},
        {"THIN-0", false, 0},    {"THIN-077", false, 0},  {"TYPO", false, 0},
        {"", false, 0},
    };
    for (const auto& lookUp : lookUps) {
        SCOPED_TRACE(lookUp.client);
        DWORD id = 0;
        EXPECT_EQ(LookUp(table, lookUp.client, &id), lookUp.found);
        if (lookUp.found) {
            EXPECT_EQ(id, lookUp.id);
        }
    }
}

TEST_F(DeviceTableTest, EachReadSeesThePolicyAsItIsNow)
{
    const LPCWSTR key = AGENT_DEVICE_TABLE_KEY;
    ASSERT_EQ(PutString(key, u"THIN-07", u"4242"), ERROR_SUCCESS);
    DWORD id = 0;
    EXPECT_TRUE(LookUp(agent::ReadDeviceTable(), "THIN-07", &id));
    EXPECT_EQ(id, 4242u);

    // The policy is refreshed: the device has a new id, another one is gone.
    ASSERT_EQ(PutString(key, u"THIN-07", u"0x2A"), ERROR_SUCCESS);
    ASSERT_EQ(PutString(key, u"THIN-08", u"8"), ERROR_SUCCESS);
    EXPECT_TRUE(LookUp(agent::ReadDeviceTable(), "THIN-07", &id));
    EXPECT_EQ(id, 42u);
    HKEY open = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &open),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(open, u"THIN-07"), ERROR_SUCCESS);
    RegCloseKey(open);
    const agent::DeviceTable after = agent::ReadDeviceTable();
    EXPECT_FALSE(LookUp(after, "THIN-07", &id));
    EXPECT_TRUE(LookUp(after, "THIN-08", &id));
}

TEST_F(DeviceTableTest, NoKeyIsAnEmptyTableAndAnUnreadableOneAProblem)
{
    const agent::DeviceTable table = agent::ReadDeviceTable();
    EXPECT_TRUE(table.entries.empty());
    EXPECT_TRUE(table.problems.empty());

    // The read fails as a whole: no entries, one problem with the code.
    const auto expectUnreadable = [](DWORD code) {
        const agent::DeviceTable unread = agent::ReadDeviceTable();
        EXPECT_TRUE(unread.entries.empty());
        ASSERT_EQ(unread.problems.size(), 1u);
        EXPECT_EQ(unread.problems[0].code, code);
    };
    ASSERT_EQ(PutString(AGENT_DEVICE_TABLE_KEY, u"THIN-07", u"4242"), ERROR_SUCCESS);
    PlatformTest_DenyKeyAccess(AGENT_DEVICE_TABLE_KEY, PLATFORM_DENY_READ);
    ASSERT_NO_FATAL_FAILURE(expectUnreadable(ERROR_ACCESS_DENIED));

    // A passing failure is reported with its code; the next read finds the
    // table again.
    PlatformTest_DenyKeyAccess(AGENT_DEVICE_TABLE_KEY, 0);
    ASSERT_EQ(PutString(AGENT_DEVICE_TABLE_KEY, u"THIN-08", u"8"), ERROR_SUCCESS);
    PlatformTest_FailNextRegCall(PLATFORM_REG_OPEN, ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_NO_FATAL_FAILURE(expectUnreadable(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(agent::ReadDeviceTable().entries.size(), 2u);
}

}  // namespace
