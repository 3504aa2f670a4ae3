// The fakes keep a test from reaching the machine's programs: only the fakes and the real
// programs a test names are on PATH, and a fake can answer by its arguments as the real tool does.
#include "tests/support/fake_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process/process.h"

namespace lumenfold::testing {
namespace {

std::string answer(const std::string& program, std::vector<std::string> args) {
    auto finished = process::run({.program = program, .args = std::move(args)});
    if (!finished) return "<not run: " + finished.error().message + ">";
    return finished->stdout_text() + "exit " + std::to_string(finished->exit_code);
}

TEST(FakeTools, ProgramsNotNamedAreMissingRatherThanReal) {
    FakeTools tools;
    EXPECT_EQ(tools.bin_dir().string(), std::string(std::getenv("PATH")));
    EXPECT_FALSE(process::run({.program = "true"}).has_value());
    EXPECT_FALSE(process::run({.program = "sh", .args = {"-c", "exit 0"}}).has_value());

    tools.use_real("sh");
    EXPECT_EQ(answer("sh", {"-c", "echo real"}), "real\nexit 0");
    EXPECT_THROW(tools.use_real("lumenfold-no-such-program"), std::runtime_error);
}

TEST(FakeTools, PathIsGivenBackAfterTheTest) {
    const std::string before = std::getenv("PATH");
    { FakeTools tools; }
    EXPECT_EQ(std::string(std::getenv("PATH")), before);
}

TEST(FakeTools, AnswersByArgumentsWithASequencePerRuleAndTellsUnexpectedCalls) {
    FakeTools tools;
    tools.add_by_arguments("adb", {{"^devices$", {{.stdout_text = "first\n"}, {.stdout_text = "later\n"}}},
                                   {"getprop ro\\.product\\.model", {{.stdout_text = "SM-X700\n"}}}});
    EXPECT_EQ(answer("adb", {"shell", "getprop", "ro.product.model"}), "SM-X700\nexit 0");
    EXPECT_EQ(answer("adb", {"devices"}), "first\nexit 0");
    EXPECT_EQ(answer("adb", {"shell", "getprop", "ro.product.model"}), "SM-X700\nexit 0");
    EXPECT_EQ(answer("adb", {"devices"}), "later\nexit 0");
    EXPECT_EQ(answer("adb", {"devices"}), "later\nexit 0");  // the last answer repeats
    EXPECT_EQ(answer("adb", {"devices", "-l"}), "exit 64");  // no rule: a failure, and the call is logged
    EXPECT_EQ(tools.call_lines("adb").back(), "adb devices -l");
}

}  // namespace
}  // namespace lumenfold::testing
