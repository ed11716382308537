// The command line's shared pieces that hold on every target: the failure is
// one error style with the standard exceptions, and the Win32 codes the tools
// meet are described in words, with their number.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/cli/cli.h"

namespace {

TEST(CliFailureTest, IsAStandardExceptionWithItsStatus)
{
    try {
        throw cli::Failure{cli::kExitUsage, "no command given"};
    } catch (const std::exception& error) {
        EXPECT_STREQ("no command given", error.what());
        const auto* failure = dynamic_cast<const cli::Failure*>(&error);
        ASSERT_NE(nullptr, failure);
        EXPECT_EQ(cli::kExitUsage, failure->status);
    }
}

TEST(CliWin32ErrorTest, KnownCodesAreWordsAndTheirNumber)
{
    const DWORD codes[] = {2,   5,   6,   8,   13,  14,   32,   50,   87,  122,
                           161, 183, 234, 259, 998, 1018, 1021, 1722, 7022};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        const std::string text = cli::DescribeWin32Error(code);
        const std::string number = " (" + std::to_string(code) + ")";
        ASSERT_GT(text.size(), number.size());
        EXPECT_EQ(number, text.substr(text.size() - number.size()));
        const std::string words = text.substr(0, text.size() - number.size());
        EXPECT_NE("error", words);
        EXPECT_EQ(std::string::npos, words.find_first_of("\r\n")) << text;
        EXPECT_NE('.', words.back()) << text;
    }
}

}  // namespace

// What a client or a file supplied reaches the terminal as text that cannot
// act on it: the controls JSON escapes, and those it would pass through.
TEST(CliShowTextTest, EscapesWhatCouldActOnTheTerminal)
{
    struct Row {
        cli::json value;
        const char* shown;
    };
    const Row rows[] = {
        {nullptr, "(none)"},
        {7, "7"},
        {"THIN-07", "\"THIN-07\""},
        {"a\x1b[31mb\x07", "\"a\\u001b[31mb\\u0007\""},
        {"quote \" and \\", "\"quote \\\" and \\\\\""},
        // C1 controls, the reordering marks; neighbours of both stay as they are.
        {"\xc2\x9b" "2J \xc2\x85 \xc2\xa0", "\"\\u009b2J \\u0085 \xc2\xa0\""},
        {"x\xe2\x80\xaey\xe2\x80\xaaz\xe2\x81\xa6w\xe2\x81\xa9",
         "\"x\\u202ey\\u202az\\u2066w\\u2069\""},
        {"\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa é",
         "\"\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa é\""},
        {cli::json::array({"a", "b\x1b"}), "[\"a\",\"b\\u001b\"]"},
        // Bytes that are not UTF-8 are replaced, never passed on.
        {std::string("bad \xff end"), "\"bad \xef\xbf\xbd end\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(cli::ShowText(row.value), row.shown);
    }
}
