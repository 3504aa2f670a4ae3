// The interactive shell of the real binary, driven through a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/version/version.h"
#include "tests/cli/cli_fixture.h"

namespace lumenfold::testing {
namespace {

extern "C" char** environ;

// The binary on the slave side of a pseudo-terminal; every read is bounded.
class PtySession {
public:
    explicit PtySession(const process::Command& command) {
        std::vector<std::string> args = {command.program};
        args.insert(args.end(), command.args.begin(), command.args.end());
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        for (const auto& [name, value] : command.extra_env) env.push_back(name + "=" + value);
        env.push_back("TERM=dumb");
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~PtySession() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    bool started() const { return pid_ > 0; }

    // Waits (at most 10 s) until the program reads the terminal character by character: the
    // line editor is waiting for a key.
    bool wait_for_character_mode() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            termios modes{};
            if (::tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ICANON) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }

    // Reads until `marker` has appeared in everything read so far, or `limit` passes.
    bool read_until(const std::string& marker, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return read_until_after("", marker, limit);
    }

    // Waits for `marker` to appear after the first `anchor` (a fresh prompt after a reply).
    bool read_until_after(const std::string& anchor, const std::string& marker, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto found = [&] {
            const auto at = output_.find(anchor);
            return at != std::string::npos && output_.find(marker, at + anchor.size()) != std::string::npos;
        };
        while (!found()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) return found();
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The exit status, or -1 when the program did not end within the limit.
    int wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            read_until("\x01never\x01", std::chrono::seconds(0));  // drain
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string output_;
};

TEST(InteractiveShell, RunsCommandsKeepsHistoryAndLeavesTheDaemonAlone) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    PtySession shell(isolated_command(cli.home.path(), cli.scratch.path(), LUMENFOLD_CLI_BINARY, {}));
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.read_until("  >>> Type 'help' for available commands.")) << shell.output();
    const std::string prompt = "\x1b[1;36mlumenfold>\x1b[0m ";
    ASSERT_TRUE(shell.read_until(prompt)) << shell.output();

    shell.type("\n");
    shell.type("version\n");
    ASSERT_TRUE(shell.read_until("Installed daemon version: " + std::string(version::build_version()))) << shell.output();
    shell.type("client hz=75 TabS8\n");
    ASSERT_TRUE(shell.read_until("Success: Refresh rate set to 75 Hz for device 'TabS8'.")) << shell.output();
    shell.type("exit\n");
    ASSERT_TRUE(shell.read_until("LumenFold console closed; daemon state was left unchanged.")) << shell.output();
    const int status = shell.wait_for_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string history = read_file(cli.home.config_dir() / "history.txt");
    // libedit's own format (blanks escaped); the empty line is not remembered.
    EXPECT_EQ(history, "_HiStOrY_V2_\nversion\nclient\\040hz=75\\040TabS8\nexit\n");
    // Nothing stopped, killed or (re)started the daemon.
    for (const auto& line : cli.tools.call_lines()) {
        EXPECT_FALSE(line.starts_with("kill") || line.starts_with("pkill") || line.starts_with("setsid")) << line;
        EXPECT_EQ(line.find("systemctl --user stop"), std::string::npos) << line;
    }
    EXPECT_EQ(cli.read_config()["fps"], 75);
}

TEST(InteractiveShell, EndOfInputClosesQuietlyAndHistoryCarriesOver) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    {
        PtySession shell(isolated_command(cli.home.path(), cli.scratch.path(), LUMENFOLD_CLI_BINARY, {}));
        ASSERT_TRUE(shell.read_until("lumenfold>")) << shell.output();
        shell.type("cache\n");
        // Ctrl-D only means end of input once the editor shows its next prompt.
        ASSERT_TRUE(shell.read_until_after("No remembered devices in cache.", "lumenfold>")) << shell.output();
        // Ctrl-D on an empty line is end of input once the line editor has put the terminal
        // into its character mode; typed earlier, the switch of modes swallows it.
        ASSERT_TRUE(shell.wait_for_character_mode()) << shell.output();
        shell.type("\x04");
        const bool closed = shell.read_until("LumenFold console closed; daemon state was left unchanged.");
        ASSERT_TRUE(closed) << shell.output();
        EXPECT_EQ(shell.output().find("Readline error"), std::string::npos);
        EXPECT_NE(shell.wait_for_exit(), -1);
    }
    EXPECT_NE(read_file(cli.home.config_dir() / "history.txt").find("cache"), std::string::npos);
}

}  // namespace
}  // namespace lumenfold::testing
