// The shipped binaries running as root for a desktop user with another account (a system service,
// sudo): the files they make in that user's home are the user's, and a link the user planted
// there never reaches root's files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/status/daemon_stats.h"
#include "tests/support/background_process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/other_account.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BinariesAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "these cases are about the programs running as root";
        LUMENFOLD_SKIP_WITHOUT_ISOLATION();
        account_.emplace();
        for (const char* tool : {"adb", "systemctl", "pgrep", "ps", "kill", "pkill", "ss", "ip", "setsid", "iw", "wlr-randr", "xrandr",
                                 "kscreen-doctor", "gdctl", "gsettings", "gdbus", "busctl", "qdbus", "qdbus6", "niri"})
            tools_.add(tool);
        tools_.add("pgrep", {.exit_code = 1});  // no daemon running
        tools_.open_to_all_accounts();
    }
    const fs::path& home() const { return account_->home(); }
    process::Command as_root_for_the_user(const std::string& program, std::vector<std::string> args) {
        auto command = isolated_command(home(), scratch_.path(), program, std::move(args), kOtherUid, kOtherGid);
        command.extra_env.emplace_back("HOME", home().string());  // as "sudo -E" leaves it
        return command;
    }
    // `lumenfold args...` to its end (bounded).
    void run_shell(std::vector<std::string> args) {
        auto command = as_root_for_the_user(LUMENFOLD_CLI_BINARY, std::move(args));
        command.timeout = std::chrono::seconds(60);
        auto finished = process::run(command);
        ASSERT_TRUE(finished.has_value()) << finished.error().message;
        ASSERT_FALSE(finished->timed_out);
    }

    std::optional<OtherAccountHome> account_;
    TempDir scratch_;
    FakeTools tools_;
};

TEST_F(BinariesAsRoot, TheShellSavesSettingsAsTheUserAndNeverThroughALinkToRootsFile) {
    const std::string root_text = "root:x:0:0:root:/root:/bin/bash\n";
    const fs::path root_file = account_->root_file("passwd", root_text);
    const fs::path settings = account_->user_folder(".config/lumenfold") / "config.json";
    fs::create_symlink(root_file, settings);

    run_shell({"client", "latency", "40"});
    EXPECT_EQ(read_file(root_file), root_text);
    EXPECT_EQ(file_facts(root_file).uid, 0u);
    EXPECT_FALSE(fs::exists(root_file.string() + ".invalid"));

    // A dotfile manager's link to the user's own file keeps working.
    const fs::path dotfile = account_->user_folder("dotfiles") / "lumenfold.json";
    write_file(dotfile, "");
    ASSERT_EQ(::chown(dotfile.c_str(), kOtherUid, kOtherGid), 0);
    fs::remove(settings);
    fs::create_symlink(dotfile, settings);

    run_shell({"client", "latency", "40"});
    EXPECT_TRUE(fs::is_symlink(settings));
    const auto saved = nlohmann::json::parse(read_file(dotfile), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(dotfile);
    EXPECT_EQ(saved.value("latency_threshold_ms", 0), 40);
    EXPECT_EQ(file_facts(dotfile).uid, kOtherUid);
}

TEST_F(BinariesAsRoot, TheDaemonsStatisticsFileAndItsFoldersAreTheUsers) {
    auto started = BackgroundProcess::start(as_root_for_the_user(LUMENFOLD_DAEMON_BINARY, {}), scratch_.path() / "daemon.log");
    ASSERT_TRUE(started) << started.error().message;
    auto& daemon = *started;

    // The first write needs two samples 2 seconds apart; allow a slow sanitizer build plenty.
    const auto file = status::daemon_stats_path(home());
    ASSERT_TRUE(eventually([&] { return status::read_daemon_stats(file).has_value(); }, 30s)) << daemon->output();
    for (const fs::path& path : {home() / ".config", home() / ".config/lumenfold", file}) {
        EXPECT_EQ(file_facts(path).uid, kOtherUid) << path;
        EXPECT_EQ(file_facts(path).gid, kOtherGid) << path;
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(15s), 0) << daemon->output();
}

}  // namespace
}  // namespace lumenfold::testing
