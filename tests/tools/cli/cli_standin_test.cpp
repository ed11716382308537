// The stand-in's table of Win32 texts: the words the tools' messages and
// tests rely on, and a code it does not know.
#include <gtest/gtest.h>

#include <string>

#include "tools/cli/cli.h"

namespace {

TEST(CliWin32ErrorStandinTest, TheTableGivesTheToolsWords)
{
    struct Row {
        DWORD code;
        const char* text;
    };
    const Row rows[] = {
        {0, "success (0)"},
        {2, "not found (2)"},
        {5, "access denied (5)"},
        {8, "not enough memory (8)"},
        {1018, "the key has been deleted (1018)"},
        {1234, "error (1234)"},  // not in the table: the number alone
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.text, cli::DescribeWin32Error(row.code));
    }
}

}  // namespace
