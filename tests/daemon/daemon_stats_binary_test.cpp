// The lumenfold-daemon binary publishes stats.json in the desktop user's home (taken from the
// password database) while it runs, and leaves it in place when it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/status/daemon_stats.h"
#include "tests/support/background_process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {
namespace {

using namespace std::chrono_literals;

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(DaemonStatsBinary, StatisticsFileAppearsInTheUsersHomeAndStaysAfterExit) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    FakeTools tools;
    tools.add("iw");  // whatever wireless interfaces the machine lists, no real iw is ever run
    TempDir home;
    TempDir scratch;
    auto command = isolated_command(home.path(), scratch.path(), LUMENFOLD_DAEMON_BINARY, {});
    const std::uint64_t started_at = unix_now();
    auto started = BackgroundProcess::start(command, scratch.path() / "daemon.log");
    ASSERT_TRUE(started) << started.error().message;
    auto& daemon = *started;

    // The first write needs two samples 2 seconds apart; allow a slow sanitizer build plenty.
    const auto file = status::daemon_stats_path(home.path());
    std::optional<status::DaemonStats> stats;
    for (int attempt = 0; attempt < 300 && !stats; ++attempt) {
        std::this_thread::sleep_for(100ms);
        stats = status::read_daemon_stats(file);
    }
    ASSERT_TRUE(stats) << daemon->output();
    EXPECT_GE(stats->last_update, started_at);
    EXPECT_LE(stats->last_update, unix_now());
    EXPECT_GE(stats->cpu_10s_avg, 0.0);
    EXPECT_LE(stats->cpu_10s_avg, 100.0);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid());  // the test account has this process's ids

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(15s), 0) << daemon->output();
    EXPECT_TRUE(status::read_daemon_stats(file));
}

}  // namespace
}  // namespace lumenfold::testing
