// Whole-file reads stop at their bound: a file in a user's tree can be made any size.
#include "common/files/read_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace lumenfold::files {
namespace {

TEST(ReadWholeFile, ReadsUpToItsBoundAndRefusesMore) {
    testing::TempDir dir;
    // Sizes around the bound, and files several read pieces (64 KiB) long.
    constexpr std::size_t kBound = 200 * 1024;
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{0, true}, {1, true}, {64 * 1024, true}, {64 * 1024 + 1, true}, {kBound - 1, true},
                 {kBound, true}, {kBound + 1, false}, {3 * kBound, false}};
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        const auto path = dir.path() / ("file-" + std::to_string(c.size));
        testing::write_file(path, content);
        const auto read = read_whole_file(path, kBound);
        ASSERT_EQ(read.has_value(), c.read) << c.size;
        if (read) {
            EXPECT_EQ(*read, content) << c.size;
        }
    }
    EXPECT_FALSE(read_whole_file(dir.path() / "missing").has_value());
    EXPECT_FALSE(read_whole_file(dir.path()).has_value()) << "a folder is not a file";
}

TEST(ReadWholeFile, ProcFilesThatReportNoSizeAreReadWhole) {
    const auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

}  // namespace
}  // namespace lumenfold::files
