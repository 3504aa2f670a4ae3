// The lumenfold-daemon binary itself, each run in a private network namespace where port 7654 is free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/text/text.h"
#include "daemon/transport/wifi/handshake_admission.h"
#include "tests/support/background_process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/process_watch.h"
#include "tests/support/protocol_client.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;  // a sanitizer build on a busy machine starts slowly
constexpr auto kExitTimeout = 15s;
const std::string kListening = "LumenFold WiFi server listening on [::]:7654";
const std::string kRestartWarning = "WiFi server exited unexpectedly; restarting in 1 second";

class DaemonBinary : public ::testing::Test {
protected:
    // Every tool the daemon may start answers from a fake: nothing on the machine is queried
    // or changed (the Wi-Fi guard's iw, the host address, adb, the desktop tools).
    void SetUp() override {
        LUMENFOLD_SKIP_WITHOUT_ISOLATION();
        for (const char* tool : {"iw", "ip", "adb", "xrandr", "kscreen-doctor", "gsettings", "gdctl", "wlr-randr", "niri",
                                 "xinput", "xfconf-query", "pkill", "busctl", "qdbus", "qdbus6", "gdbus", "swaymsg", "hyprctl",
                                 "udevadm", "cvt", "wl-mirror"})
            tools_.add(tool);
    }

    std::unique_ptr<BackgroundProcess> start(const process::Command& command, const std::string& log_name) {
        auto started = BackgroundProcess::start(command, scratch_.path() / log_name);
        EXPECT_TRUE(started.has_value()) << started.error().message;
        return started ? std::move(*started) : nullptr;
    }

    // A daemon in a namespace of its own, with the log filter left at its default.
    std::unique_ptr<BackgroundProcess> start_daemon(const std::string& log_name = "daemon.log",
                                                    const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
        auto command = isolated_command(home_.path(), scratch_.path(), LUMENFOLD_DAEMON_BINARY, {});
        command.removed_env.push_back("SPDLOG_LEVEL");
        command.extra_env.insert(command.extra_env.end(), extra_env.begin(), extra_env.end());
        auto daemon = start(command, log_name);
        if (daemon && !daemon->wait_for_output(kListening, kStartTimeout)) ADD_FAILURE() << "daemon did not listen:\n" << daemon->output();
        return daemon;
    }

    FakeTools tools_;
    TempDir home_;
    TempDir scratch_;
};

// A tablet's handshake on the daemon's port (from inside its network); everything the daemon
// sends until it closes the connection.
Result<protocol::Bytes> tablet_handshake() {
    auto tablet = ProtocolClient::connect("127.0.0.1", 7654);
    if (!tablet) return std::unexpected(tablet.error());
    if (auto sent = tablet->send_handshake({.handshake_byte = 3, .max_width = 1920, .max_height = 1200, .max_fps = 60,
                                            .codec_negotiation = true, .model = "Pixel Tablet", .client_wifi_ip = "10.1.2.3",
                                            .trailer = "opaque"});
        !sent)
        return std::unexpected(sent.error());
    return tablet->read_until_closed(60s);
}

// Without an EVDI module the tablet gets its handshake response and then the fatal frame.
TEST_F(DaemonBinary, AnswersAProbeAndTellsATabletThatTheVirtualDisplayModuleIsMissing) {
    auto daemon = start_daemon();
    ASSERT_TRUE(daemon);
    inside_network_of(daemon->pid(), [] {
        auto probe = ProtocolClient::connect("127.0.0.1", 7654);
        ASSERT_TRUE(probe.has_value()) << probe.error().message;
        ASSERT_TRUE(probe->send_probe().has_value());
        const auto answer = probe->read_until_closed(10s);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(*answer, protocol::Bytes{0x03});

        const auto received = tablet_handshake();
        ASSERT_TRUE(received.has_value()) << received.error().message;
        ASSERT_GE(received->size(), protocol::kResponseHeaderLength);
        const std::size_t length = protocol::response_length(std::span(*received).first<protocol::kResponseHeaderLength>(), true);
        ASSERT_GE(received->size(), length);
        const auto response = protocol::decode_response(std::span(*received).first(length), true);
        ASSERT_TRUE(response.has_value());
        // A new 1920 x 1200 tablet gets its full capability at its 60 Hz.
        EXPECT_EQ(response->width, 1920u);
        EXPECT_EQ(response->height, 1200u);
        EXPECT_TRUE(response->host_text.starts_with("127.0.0.1;;")) << response->host_text;  // no route to tell
        EXPECT_EQ(protocol::Bytes(received->begin() + static_cast<std::ptrdiff_t>(length), received->end()),
                  (protocol::Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x02}));
    });
    const std::string output = daemon->output();
    EXPECT_NE(output.find("info lumenfold_daemon: Starting LumenFold Host Daemon..."), std::string::npos) << output;
    EXPECT_NE(output.find("Android client connected: [::ffff:127.0.0.1]:"), std::string::npos);
    EXPECT_NE(output.find("[HANDSHAKE DEBUG] byte=0x02"), std::string::npos);
    EXPECT_NE(output.find("[HANDSHAKE DEBUG] byte=0x03"), std::string::npos);
    EXPECT_NE(output.find("Connection handshake received: model='Pixel Tablet', client_wifi_ip='10.1.2.3', max_size=1920x1200, max_fps=60"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("EVDI kernel module is missing. Sending fatal error frame to client..."), std::string::npos) << output;

    // The settings file of the desktop user (the test account) now knows the tablet.
    EXPECT_NE(read_file(home_.path() / ".config/lumenfold/config.json").find("\"Pixel Tablet\""), std::string::npos);

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0) << daemon->output();
}

// A desktop tool that never answers holds up only the background check that runs it: probes on
// port 7654 are answered at once, a tablet gets its handshake answer, and the tool's process is
// ended at the runner's time-out.
TEST_F(DaemonBinary, AHangingXrandrDelaysNeitherProbesNorHandshakes) {
    const auto xrandr_pids = scratch_.path() / "xrandr-pids";
    // The fake hangs as a sleep of its own pid; whatever is left at the end is ended by that pid.
    tools_.use_real("sleep");
    tools_.add_script("xrandr", "echo $$ >> '" + xrandr_pids.string() + "'\nexec sleep 1000");
    EndRecordedProcesses end_leftovers(xrandr_pids);

    auto daemon = start_daemon("x11.log", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}});
    ASSERT_TRUE(daemon);
    // The monitor watcher's first check (2 s after the start) is stuck in xrandr.
    ASSERT_TRUE(eventually([&] { return !recorded_pids(xrandr_pids).empty(); }, kStartTimeout)) << daemon->output();
    const pid_t hanging = recorded_pids(xrandr_pids).front();

    inside_network_of(daemon->pid(), [&] {
        auto probe = ProtocolClient::connect("127.0.0.1", 7654);
        ASSERT_TRUE(probe.has_value()) << probe.error().message;
        ASSERT_TRUE(probe->send_probe().has_value());
        EXPECT_EQ(probe->read_until_closed(10s).value_or(protocol::Bytes{}), protocol::Bytes{0x03});
        EXPECT_FALSE(process_gone(hanging));  // answered while xrandr still hung

        const auto received = tablet_handshake();
        ASSERT_TRUE(received.has_value()) << received.error().message;
        EXPECT_GE(received->size(), protocol::kResponseHeaderLength);
    });

    // The runner's time-out (5 s) ends the hanging xrandr.
    EXPECT_TRUE(eventually([&] { return process_gone(hanging); }, 30s)) << daemon->output();
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0) << daemon->output();
}

struct SignalCase {
    std::string name;
    std::vector<int> signals;
};

TEST_F(DaemonBinary, SignalsShutDownOnceWithStatusZero) {
    const std::vector<SignalCase> cases = {{"sigterm", {SIGTERM}}, {"sigint", {SIGINT}}, {"both_together", {SIGINT, SIGTERM}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto daemon = start_daemon(c.name + ".log");
        ASSERT_TRUE(daemon);
        for (const int number : c.signals) daemon->signal(number);
        EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0) << daemon->output();
        const int by_sigterm = daemon->count_in_output("SIGTERM received, shutting down...");
        const int by_ctrl_c = daemon->count_in_output("Ctrl-C received, shutting down...");
        EXPECT_EQ(by_sigterm + by_ctrl_c, 1) << daemon->output();
        if (c.signals.size() == 1) {
            EXPECT_EQ(c.signals[0] == SIGTERM ? by_sigterm : by_ctrl_c, 1);
        }
    }
}

std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return count;
}

// The soft and hard limit on open files of `pid`, as /proc shows them ("unlimited" or a number).
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
    const std::string limits = read_file("/proc/" + std::to_string(pid) + "/limits");
    for (const auto line : text::lines(limits)) {
        if (!line.starts_with("Max open files")) continue;
        const auto values = text::words(line.substr(std::string_view("Max open files").size()));
        if (values.size() >= 2) return {std::string(values[0]), std::string(values[1])};
    }
    return {};
}

std::string limit_text(rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); }

// Hundreds of connections that send nothing or stop inside the handshake: the daemon closes
// those beyond its handshake limits at once, so its descriptors stay bounded, and a tablet that
// comes afterwards is served.
TEST_F(DaemonBinary, FloodOfSlowConnectionsKeepsDescriptorsBoundedAndATabletIsServed) {
    // Started with a lower soft limit on descriptors, the daemon raises it to the hard limit.
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
    if (inherited.rlim_max != RLIM_INFINITY && inherited.rlim_max <= 512) GTEST_SKIP() << "hard descriptor limit too low to lower";
    rlimit lowered = inherited;
    lowered.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto daemon = start_daemon();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &inherited), 0);
    ASSERT_TRUE(daemon);
    const auto [soft, hard] = open_file_limits(daemon->pid());
    EXPECT_EQ(soft, limit_text(inherited.rlim_max));
    EXPECT_EQ(hard, limit_text(inherited.rlim_max));

    constexpr int kFlood = 300;
    const std::size_t baseline = open_descriptors(daemon->pid());
    std::size_t most = baseline;
    inside_network_of(daemon->pid(), [&] {
        std::vector<ProtocolClient> flood;
        for (int i = 0; i < kFlood; ++i) {
            auto client = ProtocolClient::connect("127.0.0.1", 7654, 10s, "127.0.0." + std::to_string(2 + i % 60));
            ASSERT_TRUE(client.has_value()) << client.error().message;
            // Every other one sends the handshake byte and two bytes of the prefix, then nothing.
            if (i % 2 == 1) (void)client->send(protocol::Bytes{0x01, 0x80, 0x07});
            flood.push_back(std::move(*client));
            if (i % 5 == 0) most = std::max(most, open_descriptors(daemon->pid()));
        }
        // Every flood connection was closed at accept or failed its handshake's time limits.
        const auto settled = [&] {
            most = std::max(most, open_descriptors(daemon->pid()));
            const int accepted = daemon->count_in_output("Android client connected: ");
            const int refused = daemon->count_in_output("Closing connection from ");
            const int timed_out = daemon->count_in_output("Timeout or ");
            return accepted == kFlood && timed_out == accepted - refused;
        };
        ASSERT_TRUE(eventually(settled, 60s)) << daemon->output();
        EXPECT_GT(daemon->count_in_output("handshakes are already in progress."), 0);
        EXPECT_LE(open_descriptors(daemon->pid()), baseline + 8);  // every flood connection is closed

        auto tablet = ProtocolClient::connect("127.0.0.1", 7654);
        ASSERT_TRUE(tablet.has_value());
        ASSERT_TRUE(tablet->send_handshake({.max_width = 1920, .max_height = 1200, .max_fps = 60, .model = "Pixel Tablet"}).has_value());
        const auto received = tablet->read_until_closed(60s);
        ASSERT_TRUE(received.has_value()) << received.error().message;
        ASSERT_GE(received->size(), protocol::kResponseHeaderLength);  // the response (and then the missing-module frame)
    });
    // The handshakes in progress at any one time, plus a connection being closed at accept and
    // the pipes of a tool the daemon may be running.
    EXPECT_LE(most, baseline + transport::wifi::kMaxHandshakesInFlight + 8);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0) << daemon->output();
}

TEST_F(DaemonBinary, SecondDaemonRetriesTheBusyPort) {
    auto first = start_daemon("first.log");
    ASSERT_TRUE(first);
    auto second = start(joined_command(first->pid(), LUMENFOLD_DAEMON_BINARY, {}), "second.log");
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->wait_for_output(kRestartWarning, kStartTimeout, 4)) << second->output();
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait_exit(kExitTimeout), 0);

    int warnings = 0;
    int bind_errors = 0;
    const std::string output = second->output();
    for (const auto line : text::lines(output)) {
        if (line.find("Failed to bind TCP server to [::]:7654: Address already in use") != std::string_view::npos) ++bind_errors;
        if (line.find(kRestartWarning) != std::string_view::npos) ++warnings;
    }
    ASSERT_GE(warnings, 4);
    EXPECT_GE(bind_errors, warnings);  // every restart follows a failed bind
    EXPECT_LE(bind_errors, warnings + 1);
    // The pause between restarts is the supervisor's (supervisor_test).

    // The first daemon kept the port and still answers.
    inside_network_of(first->pid(), [] {
        auto probe = ProtocolClient::connect("127.0.0.1", 7654);
        ASSERT_TRUE(probe.has_value());
        ASSERT_TRUE(probe->send_probe().has_value());
        EXPECT_EQ(probe->read_until_closed(10s).value_or(protocol::Bytes{}), protocol::Bytes{0x03});
    });
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(kExitTimeout), 0);
}

// Started as the shell starts an installed image ("current" with the argument "daemon"), the
// daemon runs under its own name, which is how the shell's process queries (pgrep -f) find it.
TEST_F(DaemonBinary, StartedThroughTheCurrentLinkItRunsUnderItsOwnName) {
    const std::filesystem::path link = scratch_.path() / "data/current";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(LUMENFOLD_DAEMON_BINARY, link);
    auto command = isolated_command(home_.path(), scratch_.path(), link.string(), {"daemon"});
    command.removed_env.push_back("SPDLOG_LEVEL");
    auto daemon = start(command, "current.log");
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->wait_for_output(kListening, kStartTimeout)) << daemon->output();
    const std::string cmdline = read_file("/proc/" + std::to_string(daemon->pid()) + "/cmdline");
    EXPECT_EQ(cmdline, std::string("lumenfold-daemon\0daemon\0", 24));
    // The same file (the link's text depends on the mount namespace the reader is in).
    EXPECT_TRUE(std::filesystem::equivalent("/proc/" + std::to_string(daemon->pid()) + "/exe", LUMENFOLD_DAEMON_BINARY));
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0);
}

}  // namespace
}  // namespace lumenfold::testing
