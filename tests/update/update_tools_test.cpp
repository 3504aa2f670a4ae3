// The external-tool helpers of the updater: output capture, digests, trial runs, link switching.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/update/download.h"
#include "cli/update/image_files.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeTools;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// add_sequence answers successive calls in order. On exit 0 the trimmed stdout is returned. On
// failure stdout is ignored, and the error is the trimmed stderr, or "tool exited with N" when
// stderr is empty. A program that cannot be found gives an error naming it.
TEST(CommandOutputString, ReportsStderrOrExitStatusOfFailures) {
    FakeTools tools;
    tools.add_sequence("tool", {{.stdout_text = "  body\n"},
                                {.stdout_text = "ignored", .stderr_text = " boom \n", .exit_code = 3},
                                {.exit_code = 3}});
    EXPECT_EQ(command_output_string("tool", {}).value(), "body");
    EXPECT_EQ(command_output_string("tool", {}).error().message, "boom");
    EXPECT_EQ(command_output_string("tool", {}).error().message, "tool exited with 3");
    auto missing = command_output_string("lumenfold-no-such-tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("lumenfold-no-such-tool"), std::string::npos);
}

// sha256sum is used when it is present. Without it, shasum -a 256 is run and its upper-case digest
// is lower-cased. When neither tool is there, a fixed message is returned.
TEST(Sha256File, DigestsWithTheAvailableTool) {
    TempDir dir;
    write_file(dir.path() / "abc", "abc");
    FakeTools tools;
    tools.use_real("sha256sum");
    EXPECT_EQ(sha256_file(dir.path() / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::filesystem::remove(tools.bin_dir() / "sha256sum");
    EXPECT_EQ(sha256_file(dir.path() / "abc").error().message, "sha256sum or shasum is required for updates");

    tools.add("shasum", {.stdout_text = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  " + (dir.path() / "abc").string() + "\n"});
    EXPECT_EQ(sha256_file(dir.path() / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tools.call_lines(), std::vector<std::string>{"shasum -a 256 " + (dir.path() / "abc").string()});

    // shasum is still present, yet the call fails, so the restored sha256sum is used and output
    // that is not a digest is refused.
    tools.add("sha256sum", {.stdout_text = "not-a-digest  x\n"});
    EXPECT_FALSE(sha256_file(dir.path() / "abc").has_value());
}

// The image is run with --version. A nonzero exit becomes an error carrying the trimmed stderr,
// and a file that cannot be executed at all gets a separate error.
TEST(TestAppImage, RefusesImagesThatCannotStartOrFail) {
    TempDir dir;
    const fs::path good = dir.path() / "good", bad = dir.path() / "bad", plain = dir.path() / "plain";
    write_file(good, "#!/bin/sh\n[ \"$1\" = --version ] && echo 1.0\n");
    write_file(bad, "#!/bin/sh\necho ' no libfuse ' >&2\nexit 1\n");
    write_file(plain, "data");
    fs::permissions(good, fs::perms::owner_all);
    fs::permissions(bad, fs::perms::owner_all);
    EXPECT_TRUE(test_appimage(good).has_value());
    EXPECT_EQ(test_appimage(bad).error().message, "Downloaded AppImage failed --version: no libfuse");
    auto not_executable = test_appimage(plain);
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_TRUE(not_executable.error().message.starts_with("Could not execute downloaded AppImage: ")) << not_executable.error().message;
}

// Missing parent directories are created, an existing link is replaced, and afterwards only the
// link's own name is in the directory.
TEST(AtomicSymlink, ReplacesLinkInPlaceAndLeavesNoTemporaryName) {
    TempDir dir;
    const fs::path link = dir.path() / "nested/current";
    ASSERT_TRUE(atomic_symlink(dir.path() / "a", link).has_value());
    EXPECT_EQ(fs::read_symlink(link), dir.path() / "a");
    ASSERT_TRUE(atomic_symlink(dir.path() / "b", link).has_value());
    EXPECT_EQ(fs::read_symlink(link), dir.path() / "b");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(link.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"current"});
}

}  // namespace
}  // namespace lumenfold::update
