// Update and rollback with the shell's real service control; systemctl, pgrep, kill, pkill and
// setsid are fakes, and /proc is a fixture tree, so no process on the machine is touched.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/service/daemon_control.h"
#include "cli/service/daemon_process.h"
#include "cli/update/rollback.h"
#include "cli/update/update_install.h"
#include "tests/support/manual_clock.h"
#include "tests/update/update_cycle_fixture.h"

namespace lumenfold::update::testing_support {
namespace {

// Wires the real shell daemon control into the update context. Its /proc and system roots are temp
// directories, so is_daemon_running and restart_daemon can only ever find the fake pid 4242.
class UpdateWithServiceControl : public UpdateCycle {
public:
    UpdateWithServiceControl() {
        env_.out = &out_;
        env_.err = &out_;
        env_.clock = &clock_;
        env_.proc_root = proc_.path();
        env_.sys_root = sys_.path();
        env_.run_user_root = sys_.path() / "run-user";
        env_.self_pid = ::getpid();
        context_.daemon = {.is_running = [this] { return cli::is_daemon_running(env_); }, .restart = [this] { cli::restart_daemon(env_); }};

        // pgrep lists the stand-in daemon while its flag file exists; kill takes it away.
        tools_.add_script("pgrep", "[ -f '" + alive_flag().string() + "' ] && echo " + kPid + " && exit 0\nexit 1");
        // The fake kill script calls rm, so rm must work.
        tools_.use_real("rm");
        // kill removes both the flag and the fake /proc entry, so after a kill neither pgrep nor
        // /proc shows a daemon.
        tools_.add_script("kill", "rm -f '" + alive_flag().string() + "'; rm -rf '" + (proc_.path() / kPid).string() + "'");
        // These stay as plain fakes that do nothing. In particular setsid starts no process, so a
        // fresh start through it never shows up as running.
        for (const char* tool : {"pkill", "setsid", "adb", "wlr-randr", "xrandr", "kscreen-doctor"}) tools_.add(tool);
    }

    void daemon_alive() {
        lumenfold::testing::write_file(alive_flag(), "");
        lumenfold::testing::write_file(proc_.path() / kPid / "stat", std::string(kPid) + " (lumenfold-daemon) S 1 1 1");
        // The explicit length of 17 keeps the trailing NUL, which the constructor from a plain C
        // string would drop.
        lumenfold::testing::write_file(proc_.path() / kPid / "cmdline", std::string("lumenfold-daemon\0", 17));
    }
    // The user service exists, and systemctl restarts it successfully.
    void user_service_installed() {
        lumenfold::testing::write_file(home_.path() / ".config/systemd/user/lumenfold.service", "[Service]\n");
        tools_.add("systemctl");
    }
    fs::path alive_flag() const { return sys_.path() / "daemon-alive"; }

    // setsid is started without waiting, so its call may be logged a moment later (bounded wait).
    std::vector<lumenfold::testing::FakeCall> setsid_calls() const {
        // At most 100 polls of 50 ms each, so the wait is bounded at about five seconds.
        for (int i = 0; i < 100 && tools_.calls("setsid").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return tools_.calls("setsid");
    }

    static constexpr const char* kPid = "4242";
    TempDir proc_;
    TempDir sys_;
    lumenfold::testing::ManualClock clock_;
    cli::ShellEnv env_;
    ScopedEnv data_dir_env_{"LUMENFOLD_DATA_DIR", (data_.path() / "data").string()};
};

// With no daemon running, the update switches the link but starts nothing and calls no service
// manager.
TEST_F(UpdateWithServiceControl, StoppedDaemonIsLeftStopped) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    ASSERT_TRUE(handle_update_install(context_).has_value()) << output();
    EXPECT_TRUE(printed("Restart LumenFold to use the new version."));
    EXPECT_TRUE(tools_.calls("setsid").empty());
    EXPECT_TRUE(tools_.calls("systemctl").empty());
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");
}

// With a user unit and a running daemon, the restart is a single systemctl --user restart, and the
// new image stays current.
TEST_F(UpdateWithServiceControl, ServiceRestartKeepsTheNewImage) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    user_service_installed();
    daemon_alive();
    ASSERT_TRUE(handle_update_install(context_).has_value()) << output();
    EXPECT_TRUE(printed("LumenFold daemon restarted.")) << output();
    EXPECT_EQ(tools_.calls("systemctl").size(), 1u);
    EXPECT_EQ(tools_.calls("systemctl").at(0).args, (std::vector<std::string>{"--user", "restart", "lumenfold.service"}));
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");
}

// With no user unit, the shell kills the daemon and starts the current link through setsid --fork.
// The fake setsid starts nothing, so the daemon never returns. The update then rolls the links
// back and, unlike a manual rollback, sets the recorded version back to 0.2.5.
TEST_F(UpdateWithServiceControl, DaemonThatDoesNotComeBackIsRolledBack) {
    const fs::path old_image = install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    daemon_alive();  // started directly; the fresh start through setsid never shows up
    ASSERT_TRUE(handle_update_install(context_).has_value()) << output();

    EXPECT_FALSE(fs::exists(alive_flag())) << "the fake kill (a script, so unrecorded) stopped the old daemon";
    const auto started = setsid_calls();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.at(0).args,
              (std::vector<std::string>{"--fork", current_link_path(context_.data_dir).string(), "daemon"}));
    EXPECT_TRUE(printed("Update installed, but the daemon did not restart."));
    EXPECT_TRUE(printed("Rolled back to the previous daemon because restart failed."));
    EXPECT_EQ(link_target("current"), old_image);
    EXPECT_EQ(read_update_state(context_.data_dir).version, "0.2.5");
}

// Rollback restarts through the user unit as soon as one exists, with exactly one systemctl call.
TEST_F(UpdateWithServiceControl, RollbackRestartsTheServiceDaemon) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    ASSERT_TRUE(handle_update_install(context_).has_value());
    user_service_installed();
    daemon_alive();
    ASSERT_TRUE(handle_rollback(context_).has_value()) << output();
    EXPECT_TRUE(printed("Rollback complete."));
    EXPECT_TRUE(printed("LumenFold daemon restarted."));
    EXPECT_EQ(tools_.calls("systemctl").size(), 1u);
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.2.5.AppImage");
}

}  // namespace
}  // namespace lumenfold::update::testing_support
