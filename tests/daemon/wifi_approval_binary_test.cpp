// The daemon binary and the shell binary together, in a private network namespace that has a LAN
// link beside loopback: a tablet on the LAN that nobody approved is refused without a trace in
// the settings, the shell lists it as waiting, and once approved there it is served.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/cli/cli_fixture.h"
#include "tests/support/background_process.h"
#include "tests/support/protocol_client.h"

namespace lumenfold::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;  // a sanitizer build on a busy machine starts slowly
constexpr auto kExitTimeout = 15s;
const protocol::Bytes kBusyFrame{0xFE, 0xFF, 0xFF, 0xFF, 0x05};

// A tablet on the LAN: its handshake, then everything the daemon sends until it closes.
protocol::Bytes tablet_session(const std::string& model) {
    auto tablet = ProtocolClient::connect(kLanHostAddress, 7654, 5s, std::string(kLanTabletAddress));
    if (!tablet) {
        ADD_FAILURE() << tablet.error().message;
        return {};
    }
    EXPECT_TRUE(tablet->send_handshake({.handshake_byte = 1, .max_width = 1920, .max_height = 1200, .max_fps = 60,
                                        .codec_negotiation = true, .model = model, .client_wifi_ip = "10.77.0.99"}));
    auto received = tablet->read_until_closed(60s);
    EXPECT_TRUE(received.has_value()) << received.error().message;
    return received.value_or(protocol::Bytes{});
}

TEST(WifiApprovalBinaries, UnapprovedLanTabletWaitsForTheShellsApprovalThenIsServed) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture shell;
    shell.daemon_running();  // the shell's commands must not try to start another daemon
    for (const char* tool : {"iw", "xinput", "xfconf-query", "udevadm", "cvt"}) shell.tools.add(tool);
    auto command = isolated_command(shell.home.path(), shell.scratch.path(), LUMENFOLD_DAEMON_BINARY, {});
    command.removed_env.push_back("SPDLOG_LEVEL");
    auto started = BackgroundProcess::start(command, shell.scratch.path() / "daemon.log");
    ASSERT_TRUE(started.has_value()) << started.error().message;
    auto daemon = std::move(*started);
    ASSERT_TRUE(daemon->wait_for_output("LumenFold WiFi server listening on [::]:7654", kStartTimeout)) << daemon->output();
    ASSERT_TRUE(add_lan_link(daemon->pid()));

    // Refused: the busy frame only, no session, no settings written.
    inside_network_of(daemon->pid(), [] { EXPECT_EQ(tablet_session("Galaxy Tab S9"), kBusyFrame); });
    EXPECT_TRUE(daemon->wait_for_output("WiFi device 'Galaxy Tab S9' at 10.77.0.2 is not approved", 10s)) << daemon->output();
    EXPECT_EQ(daemon->count_in_output("Connection handshake received"), 0);
    EXPECT_FALSE(std::filesystem::exists(shell.config_file()));

    // The shell shows it waiting, in its list and in the status box, and approves it by number.
    const std::string listed = shell.run({"devices"});
    EXPECT_NE(listed.find("1. Galaxy Tab S9"), std::string::npos) << listed;
    EXPECT_NE(listed.find("10.77.0.2"), std::string::npos) << listed;
    EXPECT_NE(shell.run({"status"}).find("Galaxy Tab S9 (10.77.0.2)"), std::string::npos);
    EXPECT_NE(shell.run({"devices", "approve", "1"}).find("Success: 'Galaxy Tab S9' at 10.77.0.2 may now stream over WiFi."),
              std::string::npos);

    // Served now: the handshake response (this machine has no EVDI module, so the fatal frame
    // follows it), and the settings remember the address it was seen at, not the one it claimed.
    inside_network_of(daemon->pid(), [] {
        const auto received = tablet_session("Galaxy Tab S9");
        ASSERT_GE(received.size(), protocol::kResponseHeaderLength);
        const std::size_t length = protocol::response_length(std::span(received).first<protocol::kResponseHeaderLength>(), true);
        ASSERT_GE(received.size(), length);
        EXPECT_TRUE(protocol::decode_response(std::span(received).first(length), true).has_value());
    });
    EXPECT_NE(daemon->output().find("Connection handshake received: model='Galaxy Tab S9'"), std::string::npos) << daemon->output();
    const auto settings = shell.read_config();
    EXPECT_EQ(settings.value("client_ip", ""), kLanTabletAddress);
    ASSERT_EQ(settings["devices"].size(), 1u);
    EXPECT_EQ(settings["devices"][0].value("ip", ""), kLanTabletAddress);
    EXPECT_EQ(shell.run({"devices"}).find("1. Galaxy Tab S9"), std::string::npos);  // no longer waiting

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(kExitTimeout), 0) << daemon->output();
}

}  // namespace
}  // namespace lumenfold::testing
