#include "common/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text/text.h"
#include "tests/support/fake_tools.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/process_watch.h"
#include "tests/support/temp_dir.h"

namespace lumenfold {
namespace {

using testing::FakeTools;

TEST(ProcessRunner, CapturesOutputsExitCodeAndEnvironment) {
    FakeTools tools({"LUMENFOLD_PROBE"});
    tools.add("probe-tool", {.stdout_text = "out\n", .stderr_text = "err\n", .exit_code = 3});
    auto finished = process::run({.program = "probe-tool", .args = {"a b", "--flag"}, .extra_env = {{"LUMENFOLD_PROBE", "yes"}}});
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    EXPECT_EQ(finished->exit_code, 3);
    EXPECT_EQ(finished->stdout_bytes, "out\n");
    EXPECT_EQ(finished->stderr_bytes, "err\n");
    const auto calls = tools.calls("probe-tool");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"a b", "--flag"}));
    EXPECT_EQ(calls[0].env.at("LUMENFOLD_PROBE"), "yes");
}

// A descriptor the daemon holds without close-on-exec (a client connection, the listening
// socket) must not reach the programs it starts.
TEST(ProcessRunner, ChildrenInheritOnlyTheStandardStreams) {
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 200);  // deliberately without close-on-exec
    ::close(opened);
    ASSERT_GE(leaked, 200);
    auto finished = process::run({.program = "/bin/sh", .args = {"-c", "ls /proc/self/fd"}});
    ::close(leaked);
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    const std::string listing = finished->stdout_text();
    std::vector<std::string> descriptors;
    for (const auto word : text::words(listing)) descriptors.emplace_back(word);
    // 0-2, plus the one ls opens to read the directory.
    EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), std::to_string(leaked)), 0) << finished->stdout_text();
    EXPECT_LE(descriptors.size(), 4u) << finished->stdout_text();
}

TEST(ProcessRunner, MissingProgramIsAnErrorValue) {
    auto finished = process::run({.program = "lumenfold-no-such-program-xyz"});
    ASSERT_FALSE(finished.has_value());
    EXPECT_NE(finished.error().message.find("lumenfold-no-such-program-xyz"), std::string::npos);
}

TEST(ProcessRunner, LargeOutputsOnBothStreamsDoNotDeadlock) {
    FakeTools tools;
    tools.use_real("head");
    // 1 MiB on each stream, far beyond a pipe buffer.
    tools.add_script("chatty", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 0");
    auto finished = process::run({.program = "chatty", .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->stdout_bytes.size(), 1048576u);
    EXPECT_EQ(finished->stderr_bytes.size(), 1048576u);
    EXPECT_FALSE(finished->timed_out);
}

// A child that writes without end fills no memory: the runner keeps its first 16 MiB and drains
// the rest to the child's end.
TEST(ProcessRunner, OutputBeyondTheBoundIsDropped) {
    constexpr std::size_t kBound = std::size_t{16} << 20;
    FakeTools tools;
    tools.use_real("head");
    tools.add_script("flood", "head -c " + std::to_string(kBound + 4096) + " /dev/zero; echo done >&2; exit 0");
    auto finished = process::run({.program = "flood", .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->timed_out);
    EXPECT_EQ(finished->exit_code, 0);
    EXPECT_EQ(finished->stdout_bytes.size(), kBound);
    EXPECT_EQ(finished->stderr_bytes, "done\n");
}

TEST(ProcessRunner, FeedsStandardInputAndKillsOnTimeout) {
    FakeTools tools;
    tools.use_real("cat");
    tools.use_real("sleep");
    tools.add_script("echoer", "cat");
    auto echoed = process::run({.program = "echoer", .stdin_data = "hello"});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->stdout_bytes, "hello");

    tools.add_script("sleeper", "exec sleep 30");
    auto slept = process::run({.program = "sleeper", .timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(slept.has_value());
    EXPECT_TRUE(slept->timed_out);
    EXPECT_FALSE(slept->success());
}

// A program that starts a helper which keeps the output pipe open: on time-out the runner ends
// both, and returns.
TEST(ProcessRunner, TimeOutKillsTheChildsWholeProcessGroup) {
    testing::TempDir dir;
    const auto pids = dir.path() / "pids";
    testing::EndRecordedProcesses cleanup{pids};
    FakeTools tools;
    tools.use_real("sleep");
    tools.add_script("stuck", "sleep 300 &\necho $! >> '" + pids.string() + "'\necho $$ >> '" + pids.string() + "'\nwait");
    const auto started = std::chrono::steady_clock::now();
    auto finished = process::run({.program = "stuck", .timeout = std::chrono::seconds(2)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    EXPECT_TRUE(finished->timed_out);
    EXPECT_FALSE(finished->success());
    EXPECT_EQ(finished->term_signal, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(10));
    const auto started_pids = testing::recorded_pids(pids);
    ASSERT_EQ(started_pids.size(), 2u);  // the helper and the program
    for (const pid_t pid : started_pids) EXPECT_TRUE(testing::eventually([pid] { return testing::process_gone(pid); })) << pid;
}

// A program that has ended is not waited for any longer, even though a helper it left behind
// still holds the output pipe; a program that closes its outputs and keeps running is still
// bounded by the time-out.
TEST(ProcessRunner, WaitingEndsWithTheChildNotWithItsPipes) {
    testing::TempDir dir;
    const auto pids = dir.path() / "pids";
    testing::EndRecordedProcesses cleanup{pids};
    FakeTools tools;
    tools.use_real("sleep");
    tools.add_script("forks-helper", "sleep 300 &\necho $! >> '" + pids.string() + "'\necho done\nexit 4");
    tools.add_script("goes-quiet", "echo $$ >> '" + pids.string() + "'\nexec >&- 2>&-\nexec sleep 300");

    auto started = std::chrono::steady_clock::now();
    auto finished = process::run({.program = "forks-helper", .timeout = std::chrono::seconds(60)});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    EXPECT_FALSE(finished->timed_out);
    EXPECT_EQ(finished->exit_code, 4);
    EXPECT_EQ(finished->stdout_bytes, "done\n");
    ASSERT_EQ(testing::recorded_pids(pids).size(), 1u);
    EXPECT_FALSE(testing::process_gone(testing::recorded_pids(pids)[0]));  // a helper meant to stay (an adb server) stays

    started = std::chrono::steady_clock::now();
    auto quiet = process::run({.program = "goes-quiet", .timeout = std::chrono::milliseconds(300)});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->timed_out);
}

TEST(ProcessRunner, FakeToolRepliesInSequence) {
    FakeTools tools;
    tools.add_sequence("flaky", {{.exit_code = 1}, {.exit_code = 1}, {.stdout_text = "ok", .exit_code = 0}});
    std::vector<int> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(process::run({.program = "flaky"})->exit_code);
    EXPECT_EQ(codes, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(tools.call_lines().size(), 4u);
}

TEST(LenientText, ReplacesInvalidSequencesOnly) {
    struct Case {
        std::string bytes, expected;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                 // truncated sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong form: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::decode_lenient(c.bytes), c.expected) << c.bytes;
}

// A peer's model name must neither drive a terminal nor break a log line.
TEST(LenientText, StripsControlCharactersForLogsAndFiles) {
    struct Case {
        std::string bytes, expected;
    };
    const std::vector<Case> cases = {
        {"Galaxy Tab S9", "Galaxy Tab S9"},
        {"Tab\x1b[2J\x1b]0;owned\x07 S9", "Tab[2J]0;owned S9"},  // ESC and BEL
        {"line\nforged: entry\r\t", "lineforged: entry"},
        {std::string("nul\0byte", 8) + "\x7f", "nulbyte"},
        {"c1 \xC2\x9B" "31m csi \xC2\x85 nel", "c1 31m csi  nel"},  // U+009B and U+0085
        {"keeps \xC2\xA0\xC3\xA9 \xE2\x80\x94", "keeps \xC2\xA0\xC3\xA9 \xE2\x80\x94"},  // U+00A0, é, em dash
        {"raw \x9B byte", "raw \xEF\xBF\xBD byte"},  // invalid UTF-8 is replaced, never passed on
        {"\x01\x02\x1f", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::strip_control_characters(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace lumenfold
