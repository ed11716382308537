// The tool's lookup of a record value by name: without case, whole names
// only.
#include "tools/sessinfo/value_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(ValueTable, FindsAWholeNameInAnyCaseAndNothingElse)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view name;
        const char* found;  // nullptr: no value
    };
    const Case cases[] = {
        {"ClientName", "ClientName"},
        {"clientname", "ClientName"},
        {"CLIENTHARDWAREID", "ClientHardwareId"},
        {"ClientNam", nullptr},           // a prefix of a name
        {"ClientNames", nullptr},         // a name and more
        {"ClientName\0x"sv, nullptr},     // a name, a NUL and more
        {"Client_Name", nullptr},
        {"", nullptr},
        {"Cl\xC3\xAF" "entName", nullptr},  // not ASCII
    };
    for (const Case& c : cases) {
        const sessinfo::SessionValue* value = sessinfo::FindSessionValue(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(value, nullptr) << std::string(c.name);
        } else {
            ASSERT_NE(value, nullptr) << std::string(c.name);
            EXPECT_STREQ(value->name, c.found);
        }
    }
}

TEST(ValueTable, FindsEveryValueOfTheTableByItsOwnName)
{
    for (const sessinfo::SessionValue& value : sessinfo::SessionValues()) {
        EXPECT_EQ(sessinfo::FindSessionValue(value.name), &value) << value.name;
    }
}

}  // namespace
