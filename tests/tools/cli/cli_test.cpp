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
