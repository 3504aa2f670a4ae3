// `lumenfold update` and `lumenfold rollback` with the project's own daemon builds: the daemon of
// this build and the same daemon built at the next version, published with
// scripts/publish-update.sh and served over HTTP on loopback. The real shell runs in a private
// network and mount namespace (its home from a passwd fixture); systemctl, pgrep, kill and the
// desktop tools are fakes. A sleeping process in that namespace stands in for the running daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.h"
#include "common/text/text.h"
#include "common/version/version.h"
#include "tests/support/background_process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/http_file_server.h"
#include "tests/support/isolated.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateWithDaemonBuilds : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENFOLD_SKIP_WITHOUT_ISOLATION();
        for (const char* tool : {"systemctl", "kill", "pkill", "setsid", "adb", "wlr-randr", "xrandr", "kscreen-doctor", "wl-mirror"}) tools_.add(tool);
        // The release is published by the project's script and fetched from the loopback server.
        for (const char* real : {"bash", "mkdir", "install", "sha256sum", "cut", "stat", "date", "cat", "mv", "curl"}) tools_.use_real(real);

        auto started = BackgroundProcess::start(isolated_command(home_.path(), scratch_.path(), "/bin/sleep", {"600"}), scratch_.path() / "stand-in.log");
        ASSERT_TRUE(started.has_value()) << started.error().message;
        stand_in_ = std::move(*started);
        ASSERT_TRUE(namespace_ready()) << "the isolated stand-in did not come up";
        // The shell finds the daemon running: pgrep names the stand-in, whose /proc entry is real.
        tools_.add("pgrep", {.stdout_text = std::to_string(stand_in_->pid()) + "\n"});
        inside_network_of(stand_in_->pid(), [&] { server_ = std::make_unique<HttpFileServer>(site_.path()); });
        ASSERT_TRUE(server_);

        // The image installed before any update, as a package or the first install leaves it.
        fs::create_directories(scratch_.path() / "usr/bin");
        fs::copy_file(LUMENFOLD_DAEMON_BINARY, base_image());
        fs::create_directories(data_dir());
        fs::create_symlink(base_image(), data_dir() / "current");
    }

    // The stand-in has replaced its set-up shell with sleep once its namespace is ready.
    bool namespace_ready() const {
        const fs::path comm = "/proc/" + std::to_string(stand_in_->pid()) + "/comm";
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(comm) && text::trimmed(read_file(comm)) == "sleep") return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    process::Finished run(const std::string& program, std::vector<std::string> args) {
        auto command = joined_command(stand_in_->pid(), program, std::move(args));
        command.extra_env.emplace_back("LUMENFOLD_DATA_DIR", data_dir().string());
        command.extra_env.emplace_back("LUMENFOLD_UPDATE_MANIFEST_URL", server_->url("/releases/linux/stable/latest.json"));
        command.timeout = 120s;
        auto finished = process::run(command);
        EXPECT_TRUE(finished.has_value()) << finished.error().message;
        return finished ? *finished : process::Finished{};
    }
    process::Finished lumenfold(const std::string& command) { return run(LUMENFOLD_CLI_BINARY, {command}); }
    // What "current" answers to --version, as the shell tests a new image.
    std::string current_version_line() { return text::trimmed(run((data_dir() / "current").string(), {"--version"}).stdout_text()); }

    fs::path data_dir() const { return scratch_.path() / "data"; }
    fs::path base_image() const { return scratch_.path() / "usr/bin/lumenfold-daemon"; }
    fs::path next_image() const { return data_dir() / "versions" / ("lumenfold-daemon-" + next_version() + "-x86_64"); }
    static std::string base_version() { return std::string(version::build_version()); }
    static std::string next_version() { return LUMENFOLD_NEXT_VERSION; }
    nlohmann::json update_state() const { return nlohmann::json::parse(read_file(data_dir() / "update-state.json"), nullptr, false); }

    TempHome home_;
    TempDir scratch_;
    TempDir site_;
    FakeTools tools_;
    std::unique_ptr<BackgroundProcess> stand_in_;
    std::unique_ptr<HttpFileServer> server_;
};

TEST_F(UpdateWithDaemonBuilds, UpdateThenRollbackSwitchTheImageThatTheUserServiceStarts) {
    ASSERT_NE(base_version(), next_version());
    ASSERT_EQ(current_version_line(), "lumenfold-daemon " + base_version());

    // The next build, published as a release is.
    process::Command publish{.program = LUMENFOLD_PUBLISH_SCRIPT,
                             .args = {next_version(), LUMENFOLD_DAEMON_NEXT_BINARY, site_.path().string(), server_->url("")}};
    publish.timeout = 60s;
    auto published = process::run(publish);
    ASSERT_TRUE(published.has_value() && published->success()) << (published ? published->stderr_text() : published.error().message);

    const auto update = lumenfold("update");
    const std::string out = update.stdout_text();
    EXPECT_EQ(update.exit_code, 0);
    EXPECT_NE(out.find("Latest version:         " + next_version()), std::string::npos) << out;
    EXPECT_NE(out.find("LumenFold daemon restarted."), std::string::npos) << out << update.stderr_text();
    EXPECT_EQ(out.find("Rolled back"), std::string::npos) << out;

    EXPECT_EQ(fs::read_symlink(data_dir() / "current"), next_image());
    EXPECT_EQ(fs::read_symlink(data_dir() / "previous"), base_image());
    EXPECT_EQ(current_version_line(), "lumenfold-daemon " + next_version());
    nlohmann::json state = update_state();
    EXPECT_EQ(state["version"], next_version());
    EXPECT_EQ(state["current"], next_image().string());
    EXPECT_EQ(state["previous"], base_image().string());
    // The new image's "install --no-start" wrote the user's unit; the shell then restarted the
    // daemon through it.
    const std::string unit = read_file(home_.path() / ".config/systemd/user/lumenfold.service");
    EXPECT_NE(unit.find("\nExecStart=\"" + (data_dir() / "current").string() + "\" daemon\n"), std::string::npos) << unit;
    EXPECT_EQ(tools_.call_lines("systemctl"), (std::vector<std::string>{"systemctl --user daemon-reload", "systemctl --user restart lumenfold.service"}));
    EXPECT_NE(lumenfold("version").stdout_text().find("Installed daemon version: " + next_version() + "\n"), std::string::npos);

    tools_.clear_calls();
    const auto rollback = lumenfold("rollback");
    EXPECT_NE(rollback.stdout_text().find("Rollback complete."), std::string::npos) << rollback.stdout_text();
    EXPECT_NE(rollback.stdout_text().find("LumenFold daemon restarted."), std::string::npos) << rollback.stdout_text();
    EXPECT_EQ(fs::read_symlink(data_dir() / "current"), base_image());
    EXPECT_EQ(fs::read_symlink(data_dir() / "previous"), next_image());
    EXPECT_EQ(current_version_line(), "lumenfold-daemon " + base_version());
    state = update_state();
    EXPECT_EQ(state["version"], next_version()) << "a manual rollback keeps the recorded version";
    EXPECT_EQ(state["current"], base_image().string());
    EXPECT_EQ(state["previous"], next_image().string());
    EXPECT_EQ(read_file(home_.path() / ".config/systemd/user/lumenfold.service"), unit);
    EXPECT_EQ(tools_.call_lines("systemctl"), (std::vector<std::string>{"systemctl --user restart lumenfold.service"}));
}

}  // namespace
}  // namespace lumenfold::testing
