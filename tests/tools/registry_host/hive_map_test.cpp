// A reader's mapping of the hive: it gives the file's bytes, and a file cut
// short while it is read, which would fault the reader with SIGBUS, reads as
// zeros past the cut and voids the reading instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/registry_host/hive.h"

namespace {

class HiveMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tolvane-hive-map-XXXXXX";
        fd_ = mkstemp(name);
        ASSERT_GE(fd_, 0);
        path_ = name;
    }
    void TearDown() override
    {
        close(fd_);
        unlink(path_.c_str());
    }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd_, bytes.data(), bytes.size(), 0));
    }

    int fd_ = -1;
    std::string path_;
};

// Some pages of text, so that a cut leaves whole pages past the end.
std::string Pages()
{
    std::string bytes;
    for (int i = 0; bytes.size() < 5 * 4096 + 100; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    return bytes;
}

TEST_F(HiveMapTest, GivesTheFilesBytes)
{
    const std::string bytes = Pages();
    Write(bytes);
    std::string seen;
    EXPECT_TRUE(registry_host::ReadMapped(fd_, [&](std::string_view view) { seen = view; }));
    EXPECT_EQ(bytes, seen);
}

TEST_F(HiveMapTest, AnEmptyFileIsLeftToBeRead)
{
    bool ran = false;
    EXPECT_FALSE(registry_host::ReadMapped(fd_, [&](std::string_view) { ran = true; }));
    EXPECT_FALSE(ran);
}

// The cut comes through another descriptor, as another process's would.
TEST_F(HiveMapTest, AFileCutShortWhileReadVoidsTheReading)
{
    const std::string bytes = Pages();
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the reader gives up" : "the reader runs to the end");
        Write(bytes);
        size_t zeros = 0;
        std::string before;
        const bool read = registry_host::ReadMapped(fd_, [&](std::string_view view) {
            before = std::string(view.substr(0, 100));
            const int other = open(path_.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(other, 0);
            close(other);
            for (const char c : view) {
                zeros += c == 0;
            }
            if (throws) {
                throw std::runtime_error("not a hive");
            }
        });
        EXPECT_FALSE(read);
        EXPECT_EQ(bytes.substr(0, 100), before);
        EXPECT_EQ(bytes.size(), zeros) << "every byte past the cut reads as zero";
    }
}

TEST_F(HiveMapTest, AThrowPassesOnWhenTheFileStands)
{
    Write(Pages());
    EXPECT_THROW(registry_host::ReadMapped(fd_,
                                           [](std::string_view) {
                                               throw std::runtime_error("not a hive");
                                           }),
                 std::runtime_error);
    // The handler is gone with the mapping: a second reading maps anew.
    EXPECT_TRUE(registry_host::ReadMapped(fd_, [](std::string_view) {}));
}

}  // namespace
