// The daemon binary's command line: --version, --help, wrong arguments, and "install" of the
// user's systemd unit. Every run is isolated (a wrong argument taken for "serve" would listen only
// in a private network), systemctl is a fake, the home and data directory are temporary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/version/version.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temporary home, scratch directory and fake tool set, so the unit file,
// the data directory and the recorded systemctl calls all start empty.
class DaemonCommandLine : public ::testing::Test {
protected:
    // Every test sees a recorded fake systemctl; a test that needs it to fail registers it again
    // with that result.
    DaemonCommandLine() { tools_.add("systemctl"); }
    // Skips before any binary is started when the isolated runs cannot be set up.
    void SetUp() override { LUMENFOLD_SKIP_WITHOUT_ISOLATION(); }

    // Runs the binary to its end with the fixture's home, scratch and data directory. A launch
    // failure is recorded and returns a default Finished, so later checks fail on empty output
    // instead of crashing; a timeout means an argument was taken as a request to serve.
    process::Finished run(std::vector<std::string> args, const fs::path& program = LUMENFOLD_DAEMON_BINARY) {
        auto command = isolated_command(home_.path(), scratch_.path(), program.string(), std::move(args));
        // Install takes the data directory from this variable, so its quoting can be tested with
        // an awkward path.
        command.extra_env.emplace_back("LUMENFOLD_DATA_DIR", data_dir().string());
        command.timeout = 30s;
        auto finished = process::run(command);
        if (!finished) {
            ADD_FAILURE() << finished.error().message;
            return {};
        }
        EXPECT_FALSE(finished->timed_out) << "the daemon ran instead of answering";
        return *finished;
    }

    // The space, "%h" and "$HOME" in the name make the unit writer quote the path; the install
    // test expects the percent doubled and the rest kept inside quotes.
    fs::path data_dir() const { return scratch_.path() / "data dir %h $HOME"; }
    fs::path unit_file() const { return home_.path() / ".config/systemd/user/lumenfold.service"; }
    // The symlink install points at the daemon binary; the unit starts whatever it names.
    fs::path current_link() const { return data_dir() / "current"; }

    TempHome home_;
    TempDir scratch_;
    FakeTools tools_;
};

TEST_F(DaemonCommandLine, VersionAndHelpAnswerAtOnce) {
    const auto version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version line is the program name, a space and the build version, ending in a newline.
    EXPECT_EQ(version.stdout_text(), "lumenfold-daemon " + std::string(version::build_version()) + "\n");
    EXPECT_EQ(version.stderr_text(), "");

    const auto help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Only the start of the help text is fixed: its first line lists every accepted form.
    EXPECT_TRUE(help.stdout_text().starts_with("Usage: lumenfold-daemon [daemon | --version | --help | install [--no-start]]\n")) << help.stdout_text();
    EXPECT_EQ(help.stderr_text(), "");
    // Answering --version or --help never calls systemctl.
    EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(DaemonCommandLine, AnythingElseIsAUsageErrorThatStartsNothing) {
    // Covers a short flag, a bare word, an install option without install, extra words after
    // "daemon" and after "install --no-start", an unknown install option, and an argument carrying
    // a terminal escape.
    const std::vector<std::vector<std::string>> wrong = {
        {"-h"}, {"version"}, {"--no-start"}, {"daemon", "--version"}, {"install", "--now"}, {"install", "--no-start", "again"}, {"\x1b[31mred"}};
    for (const auto& args : wrong) {
        const auto finished = run(args);
        // Exit code 2 marks a usage error, apart from the 1 that install returns when the service
        // cannot start.
        EXPECT_EQ(finished.exit_code, 2) << args.front();
        EXPECT_EQ(finished.stdout_text(), "") << args.front();
        EXPECT_NE(finished.stderr_text().find("Usage: lumenfold-daemon"), std::string::npos) << finished.stderr_text();
        EXPECT_EQ(finished.stderr_text().find('\x1b'), std::string::npos) << "the argument is echoed without its escape";
        // No "Starting LumenFold" line shows the daemon never began serving.
        EXPECT_EQ(finished.stderr_text().find("Starting LumenFold"), std::string::npos);
    }
    EXPECT_NE(run({"install", "--now"}).stderr_text().find("unexpected argument '--now'"), std::string::npos);
    EXPECT_TRUE(tools_.calls().empty());
    EXPECT_FALSE(fs::exists(unit_file()));
    // symlink_status counts a dangling link too; fs::exists on the path alone would follow it and
    // miss a broken link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(current_link())));
}

TEST_F(DaemonCommandLine, InstallWritesTheUnitThatStartsTheCurrentLinkAndRepeatsWithoutChanges) {
    const auto first = run({"install", "--no-start"});
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text();
    // On an empty data directory install links current to the resolved path of the binary that
    // ran.
    EXPECT_EQ(fs::read_symlink(current_link()), fs::canonical(LUMENFOLD_DAEMON_BINARY));
    const std::string unit = read_file(unit_file());
    // "%" of the path is doubled: systemd would expand a specifier otherwise.
    const std::string quoted_dir = (scratch_.path() / "data dir %%h $HOME").string();
    // ExecStart names the quoted link plus "daemon", not the binary, so moving the link changes
    // what the service starts.
    EXPECT_NE(unit.find("\nExecStart=\"" + quoted_dir + "/current\" daemon\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=\"LUMENFOLD_DATA_DIR=" + (scratch_.path() / "data dir %%h $HOME").string() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\n[Install]\nWantedBy=default.target\n"), std::string::npos) << unit;
    // With --no-start the only systemctl call is the reload that picks up the new unit.
    EXPECT_EQ(tools_.call_lines("systemctl"), (std::vector<std::string>{"systemctl --user daemon-reload"}));

    // Clearing the recorded calls lets the second run's calls be checked alone.
    tools_.clear_calls();
    const auto again = run({"install", "--no-start"});
    ASSERT_EQ(again.exit_code, 0) << again.stderr_text();
    EXPECT_NE(again.stdout_text().find("The LumenFold user service is up to date"), std::string::npos) << again.stdout_text();
    EXPECT_EQ(read_file(unit_file()), unit);
    EXPECT_EQ(fs::read_symlink(current_link()), fs::canonical(LUMENFOLD_DAEMON_BINARY));
    EXPECT_TRUE(tools_.call_lines("systemctl").empty()) << "nothing changed, nothing to reload";

    // The unit is unchanged this time, so starting issues just a restart, with no reload before
    // it.
    const auto started = run({"install"});
    ASSERT_EQ(started.exit_code, 0) << started.stderr_text();
    EXPECT_EQ(tools_.call_lines("systemctl"), (std::vector<std::string>{"systemctl --user restart lumenfold.service"}));
    EXPECT_NE(started.stdout_text().find("Started the LumenFold user service."), std::string::npos);
}

TEST_F(DaemonCommandLine, InstallKeepsAnImageTheShellLinkedAndReportsAServiceThatCannotStart) {
    // A different image the link already names; install must leave such a link alone.
    const fs::path other = scratch_.path() / "versions/lumenfold-daemon-9.9.9";
    write_file(other, "#!/bin/sh\n");
    fs::create_directories(data_dir());
    fs::create_symlink(other, current_link());
    // A stale unit of an older install is replaced.
    write_file(unit_file(), "[Service]\nExecStart=/usr/bin/lumenfold-daemon\n");

    // systemctl now fails with exit code 1 and a bus error on stderr.
    tools_.add("systemctl", {.stderr_text = "Failed to connect to bus: No medium found\n", .exit_code = 1});
    const auto finished = run({"install"});
    // Install reports the failed start with exit code 1, after having replaced the stale unit and
    // reloaded.
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_EQ(fs::read_symlink(current_link()), other) << "update and rollback own the link once it names an image";
    EXPECT_NE(finished.stdout_text().find("current link names " + other.string()), std::string::npos) << finished.stdout_text();
    EXPECT_NE(read_file(unit_file()).find("/current\" daemon"), std::string::npos);
    EXPECT_NE(finished.stderr_text().find("Could not start the LumenFold user service: Failed to connect to bus: No medium found"), std::string::npos)
        << finished.stderr_text();
    // Reload comes first because the stale unit was rewritten, then the restart that failed.
    EXPECT_EQ(tools_.call_lines("systemctl"), (std::vector<std::string>{"systemctl --user daemon-reload", "systemctl --user restart lumenfold.service"}));
}

TEST_F(DaemonCommandLine, InstallLinksAgainWhenTheLinkedImageIsGone) {
    fs::create_directories(data_dir());
    // The link names a file that was never created, so install treats it as gone and links the
    // binary again.
    fs::create_symlink(scratch_.path() / "versions/deleted", current_link());
    ASSERT_EQ(run({"install", "--no-start"}).exit_code, 0);
    EXPECT_EQ(fs::read_symlink(current_link()), fs::canonical(LUMENFOLD_DAEMON_BINARY));
}

}  // namespace
}  // namespace lumenfold::testing
