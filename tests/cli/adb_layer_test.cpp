// The adb layer, link queries and the direct discovery exchange, against fake adb/ss/ip, fixture
// sysfs trees and loopback listeners.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cli/adb/adb.h"
#include "cli/adb/client_app.h"
#include "cli/adb/connect_command.h"
#include "cli/adb/device_info.h"
#include "cli/net/host_links.h"
#include "cli/shell/dispatch.h"
#include "cli/status/active_display_mode.h"
#include "cli/status/status_box.h"
#include "common/session/user_context.h"
#include "tests/geometry/fixtures.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::cli {
namespace {

using testing::FakeTools;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

// A listing in `adb devices` format that puts the network device first, the USB serial second and
// an offline emulator last, so the tests can show that USB is preferred over listing order and
// that only devices in the `device` state count.
constexpr const char* kTwoDevices = "List of devices attached\n192.168.1.30:5555\tdevice\nR52T90ABC\tdevice\nemulator-5554\toffline\n\n";

// The desktop user's home (settings file) is the temporary one.
struct SessionHome {
    // Used as the desktop user's home for the lifetime of the struct; `config_dir()` under it is
    // where the tests write `config.json`.
    TempHome home;
    // The user name set here has to match the single account in the fixed database below, or the
    // lookup would not resolve to the temporary home.
    testing::ScopedEnv user{"LUMENFOLD_USER", "lumenfold-test"};
    SessionHome() {
        session::SessionSources sources;
        // Points the process scan at a path inside the temporary home that is never created.
        sources.proc_dir = home.path() / "no-proc";
        // One account that maps the test user to the temporary home and to the test process's own
        // uid and gid, so file ownership checks see the current user.
        sources.accounts = session::AccountDatabase::fixed({{"lumenfold-test", home.path(), static_cast<std::uint32_t>(::getuid()),
                                                             static_cast<std::uint32_t>(::getgid())}});
        // Resets the process-wide cached context so that later lookups in this test use these
        // sources rather than a context cached by an earlier test.
        session::cached_user_context().reset(sources);
    }
    // Resets to default sources on destruction so that the next test does not inherit a home
    // directory that is about to be deleted.
    ~SessionHome() { session::cached_user_context().reset(session::SessionSources{}); }
};

// Serial choice: the USB serial wins even though the network serial is listed first, and the
// offline emulator is neither listed nor found by `has_adb_serial`.
TEST(AdbSerials, UsbDevicesComeBeforeNetworkDevices) {
    FakeTools tools;
    tools.add("adb", {.stdout_text = kTwoDevices});
    EXPECT_EQ(list_adb_device_serials(), (std::vector<std::string>{"192.168.1.30:5555", "R52T90ABC"}));
    EXPECT_EQ(get_adb_serial(), "R52T90ABC");
    EXPECT_EQ(get_usb_adb_serial(), "R52T90ABC");
    EXPECT_TRUE(has_adb_serial("192.168.1.30:5555"));
    EXPECT_FALSE(has_adb_serial("emulator-5554"));

    // Clearing first guarantees that the last recorded call is the one made by
    // `run_adb_target_cmd`, not a listing made while picking the serial.
    tools.clear_calls();
    ASSERT_TRUE(run_adb_target_cmd({"shell", "pidof", "x"}));
    EXPECT_EQ(tools.call_lines().back(), "adb -s R52T90ABC shell pidof x");

    // Registering adb again changes its listing for the calls that follow; with only a network
    // device it becomes the target, and there is no USB serial.
    tools.add("adb", {.stdout_text = "List of devices attached\n192.168.1.30:5555\tdevice\n"});
    EXPECT_EQ(get_adb_serial(), "192.168.1.30:5555");
    EXPECT_EQ(get_usb_adb_serial(), std::nullopt);

    // With no device at all the command is still run, only without `-s`, so adb picks the target
    // by itself.
    tools.add("adb", {.stdout_text = "List of devices attached\n\n"});
    EXPECT_EQ(get_adb_serial(), std::nullopt);
    tools.clear_calls();
    ASSERT_TRUE(run_adb_target_cmd({"shell", "pidof", "x"}));
    EXPECT_EQ(tools.call_lines().back(), "adb shell pidof x");
}

// Each pair sits on one side of a boundary. USB speeds are Mbit/s strings: below 480 is slow, 480
// is decent, above 480 up to 5000 is fast, and 10000 or more is superfast. Text that is not a
// number gives an empty suffix. Wi-Fi speeds below 100 are slow, 100 to 299 decent, 300 to 865
// fast, and 866 or more superfast.
TEST(LinkSpeeds, Categories) {
    const std::pair<const char*, const char*> usb[] = {{"12", " (slow)"}, {"479", " (slow)"}, {"480", " (decent)"}, {"481", " (fast)"},
                                                       {"5000", " (fast)"}, {"10000", " (superfast)"}, {"20000", " (superfast)"}, {"fast", ""}, {"", ""}};
    for (const auto& [speed, category] : usb) EXPECT_EQ(get_usb_speed_category(speed), category) << speed;
    const std::pair<std::uint32_t, const char*> wifi[] = {{54, " (slow)"}, {99, " (slow)"}, {100, " (decent)"}, {299, " (decent)"}, {300, " (fast)"},
                                                          {865, " (fast)"}, {866, " (superfast)"}, {2401, " (superfast)"}};
    for (const auto& [speed, category] : wifi) EXPECT_EQ(get_wifi_speed_category(speed), category) << speed;

    // The first "Link speed" value is taken (866, not the Tx value 780). The `mLinkSpeed=` and
    // `LinkSpeed:` spellings are also read, and a non-numeric value gives no speed.
    EXPECT_EQ(parse_wifi_link_speed("mWifiInfo SSID: \"home\", BSSID: x, Link speed: 866Mbps, Tx Link speed: 780Mbps"), 866u);
    EXPECT_EQ(parse_wifi_link_speed("mLinkSpeed=433 other"), 433u);
    EXPECT_EQ(parse_wifi_link_speed("LinkSpeed: 72"), 72u);
    EXPECT_EQ(parse_wifi_link_speed("Wi-Fi is disabled"), std::nullopt);
    EXPECT_EQ(parse_wifi_link_speed("link speed: unknown"), std::nullopt);
}

// The LISTEN row in the header is never a connection. An established connection on local port 7654
// with a loopback peer is expected to be reported as USB.
TEST(HostLinks, ConnectionInfoFromSs) {
    FakeTools tools;
    const std::string header = "State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\nLISTEN 0 128 0.0.0.0:7654 0.0.0.0:*\n";
    tools.add("ss", {.stdout_text = header + "ESTAB 0 0 127.0.0.1:7654 127.0.0.1:51234\n"});
    EXPECT_EQ(get_connection_info(), (std::pair<std::string, std::string>{"USB", "Connected (USB)"}));
    // The first row has 7654 only as the peer port, so only the second row counts. Its bracketed
    // IPv4-mapped peer is reported as the bare address 192.168.1.30.
    tools.add("ss", {.stdout_text = header + "ESTAB 0 0 [::ffff:192.168.1.5]:22 [::ffff:192.168.1.9]:7654\n"
                                             "ESTAB 0 0 [::ffff:192.168.1.5]:7654 [::ffff:192.168.1.30]:40012\n"});
    EXPECT_EQ(get_connection_info(), (std::pair<std::string, std::string>{"WiFi", "Connected (192.168.1.30)"}));
    // Only the header and the listener, with no established row, means disconnected.
    tools.add("ss", {.stdout_text = header});
    EXPECT_EQ(get_connection_info(), (std::pair<std::string, std::string>{"Disconnected", "Disconnected"}));

    // The adb connection target skips loopback peers and takes any side's port 7654.
    EXPECT_EQ(streaming_peer_from_ss(header + "ESTAB 0 0 127.0.0.1:7654 127.0.0.1:5\nESTAB 0 0 10.0.0.2:7654 10.0.0.8:9\n", false, true), "10.0.0.8");
}

TEST(HostLinks, HostAddressFromIpRoute) {
    FakeTools tools;
    tools.add("ip", {.stdout_text = "1.1.1.1 via 10.0.0.1 dev wlan0 src 10.0.0.7 uid 0 \n    cache \n"});
    EXPECT_EQ(get_host_ip_address(), "10.0.0.7");
    // A `src` value that is not an address is rejected instead of being returned as text.
    tools.add("ip", {.stdout_text = "1.1.1.1 dev x src ;reboot\n"});
    EXPECT_EQ(get_host_ip_address(), std::nullopt);
    // A failing `ip` (exit code 2) also gives no address.
    tools.add("ip", {.stderr_text = "RTNETLINK answers: Network is unreachable\n", .exit_code = 2});
    EXPECT_EQ(get_host_ip_address(), std::nullopt);
    EXPECT_EQ(tools.calls("ip").back().args, (std::vector<std::string>{"route", "get", "1.1.1.1"}));
}

// `sys_root` points sysfs reads at a temporary tree. An empty tree means no USB device, even
// though adb lists a USB serial, so connection state comes from sysfs and not from adb.
TEST(HostLinks, UsbDevicesFromSysfs) {
    FakeTools tools;
    TempDir sys;
    ShellEnv env;
    env.sys_root = sys.path();
    tools.add("adb", {.stdout_text = kTwoDevices});
    // The fixture tree has no `bus/usb/devices` entries yet at this point.
    EXPECT_FALSE(is_usb_connected(env));
    // Entry 1-1's vendor id is not one the lookup accepts, so its speed of 12 is passed over in
    // favour of 2-1.
    write_file(sys.path() / "bus/usb/devices/1-1/idVendor", "046d\n");
    write_file(sys.path() / "bus/usb/devices/1-1/speed", "12\n");
    write_file(sys.path() / "bus/usb/devices/2-1/idVendor", "04e8\n");
    write_file(sys.path() / "bus/usb/devices/2-1/speed", "480\n");
    write_file(sys.path() / "bus/usb/devices/2-1/serial", "OTHER\n");
    EXPECT_TRUE(is_usb_connected(env));
    EXPECT_EQ(get_usb_raw_speed(env), "480");  // no entry has the adb serial: first Android vendor
    // Once an entry's serial equals the adb serial R52T90ABC, that entry is chosen over the
    // earlier vendor match.
    write_file(sys.path() / "bus/usb/devices/3-2/idVendor", "18d1\n");
    write_file(sys.path() / "bus/usb/devices/3-2/serial", "R52T90ABC\n");
    write_file(sys.path() / "bus/usb/devices/3-2/speed", "5000\n");
    EXPECT_EQ(get_usb_raw_speed(env), "5000");  // the entry of the adb device
}

// Surrounding whitespace is trimmed, a bare host gets port 5555, an explicit port is kept, a
// bracketed IPv6 address with a port keeps its brackets, and blank input gives no target.
TEST(NetworkTarget, BareAddressesGetTheAdbPort) {
    using Target = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(normalize_network_device_target(" 192.168.1.30 "), (Target{{"192.168.1.30", "192.168.1.30:5555"}}));
    EXPECT_EQ(normalize_network_device_target("192.168.1.30:5556"), (Target{{"192.168.1.30", "192.168.1.30:5556"}}));
    EXPECT_EQ(normalize_network_device_target("[fe80::1]:5557"), (Target{{"fe80::1", "[fe80::1]:5557"}}));
    EXPECT_EQ(normalize_network_device_target("[fe80::1]"), (Target{{"fe80::1", "fe80::1:5555"}}));
    EXPECT_EQ(normalize_network_device_target("tablet.local"), (Target{{"tablet.local", "tablet.local:5555"}}));
    EXPECT_EQ(normalize_network_device_target("  "), std::nullopt);
}

// A loopback listener that answers the first connection with `reply` and records what it got.
class DiscoveryListener {
public:
    // Binds before the thread starts, so `port()` is valid and connections are accepted into the
    // backlog as soon as the constructor returns.
    explicit DiscoveryListener(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free loopback port, so parallel tests do not collide.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        // `getsockname` reads back the port the kernel actually chose.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // Converts from network to host byte order for callers.
        port_ = ntohs(address.sin_port);
        // Started last, because `serve` reads `fd_` and `reply_`, which must already be set.
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing, so `serve` never polls or accepts on a closed descriptor; this can
    // wait up to the 10 s poll if nobody ever connects.
    ~DiscoveryListener() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Joining first makes the whole exchange finish and makes the thread's writes to `received_`
    // visible before they are read.
    std::string received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    // Waits up to 10 s for one connection. It then reads until a newline arrives, the peer goes
    // quiet for 5 s, or it sees EOF or an error. Finally it sends the reply, if there is one, and
    // closes, so an empty reply reaches the client as a close with no data.
    void serve() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0) return;
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        char buffer[256];
        pollfd readable{peer, POLLIN, 0};
        // The newline check comes first, so a complete line already held in the buffer ends the
        // loop without another 5 s poll.
        while (received_.find('\n') == std::string::npos && ::poll(&readable, 1, 5000) > 0) {
            const ssize_t got = ::read(peer, buffer, sizeof buffer);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        // The `(void)!` form discards `write`'s result without a warning; a short or failed write
        // is not retried.
        if (!reply_.empty()) (void)!::write(peer, reply_.data(), reply_.size());
        ::close(peer);
    }

    // Answer sent once after the request line; empty means close without answering.
    std::string reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Written only by the serving thread and read only after joining it.
    std::string received_;
    std::thread thread_;
};

// The reply has a leading space and CRLF, and it still confirms, so the answer is trimmed before
// it is compared with the ACK token. The request line is the given host address after the fixed
// word, ended by a newline.
TEST(Discovery, AcknowledgedByTheApp) {
    DiscoveryListener app(" LUMENFOLD_ACK\r\n");
    const auto outcome = send_discovery("127.0.0.1", app.port(), std::string("10.0.0.7"));
    EXPECT_TRUE(outcome.confirmed);
    EXPECT_EQ(outcome.message, "\x1b[1;32mSuccess: Phone at 127.0.0.1 confirmed reception via TCP. It will now connect to 10.0.0.7.\x1b[0m");
    EXPECT_EQ(app.received(), "LUMENFOLD 10.0.0.7\n");
}

// A reply other than the ACK token is quoted without its trailing newline in a yellow warning.
// With no host address given, the request carries 127.0.0.1.
TEST(Discovery, AnyOtherAnswerIsAWarning) {
    DiscoveryListener other("HTTP/1.0 400 Bad Request\n");
    const auto outcome = send_discovery("127.0.0.1", other.port(), std::nullopt);
    EXPECT_FALSE(outcome.confirmed);
    EXPECT_EQ(outcome.message, "\x1b[1;33mWarning: Got unexpected TCP response from 127.0.0.1: 'HTTP/1.0 400 Bad Request'\x1b[0m");
    EXPECT_EQ(other.received(), "LUMENFOLD 127.0.0.1\n");  // no host address: loopback
}

// The silent listener closes without answering. The explicit 300 ms timeout is passed for the
// reply wait, and an empty reply is quoted as '' in the warning.
TEST(Discovery, SilentPeerAndClosedPortAreWarnings) {
    DiscoveryListener silent("");
    const auto quiet = send_discovery("127.0.0.1", silent.port(), std::string("10.0.0.7"), std::chrono::milliseconds(300));
    EXPECT_FALSE(quiet.confirmed);
    EXPECT_EQ(quiet.message, "\x1b[1;33mWarning: Got unexpected TCP response from 127.0.0.1: ''\x1b[0m");  // closed without an answer

    // Filled inside the block so the port can be reused after the listener is gone.
    std::uint16_t closed_port = 0;
    {
        // The discovery inside the block makes `serve` accept and return. Without it, the
        // destructor's join would wait out the 10 s poll.
        DiscoveryListener gone("x");
        closed_port = gone.port();
        (void)send_discovery("127.0.0.1", closed_port, std::nullopt);  // let it finish
    }
    // The listening socket is now closed, so connecting fails. The warning names the target and
    // port and goes on with a list of causes to check.
    const auto refused = send_discovery("127.0.0.1", closed_port, std::nullopt);
    EXPECT_FALSE(refused.confirmed);
    EXPECT_TRUE(refused.message.starts_with("\x1b[1;33mWarning: TCP connection to 127.0.0.1:" + std::to_string(closed_port) + " failed: ")) << refused.message;
    EXPECT_NE(refused.message.find("  - LumenFold app is not open on the phone"), std::string::npos);

    // An IPv6 literal is expected to be rejected with an address-parse warning.
    EXPECT_EQ(send_discovery("fe80::1", 7655, std::nullopt).message, "\x1b[1;33mWarning: Could not parse target address: invalid socket address syntax\x1b[0m");
}

// Arguments matched by the given patterns get their own answer, and every other adb call gets the
// empty device listing.
TEST(DeviceInfo, NameSkipsNullAnswersAndModelPrefersTheDaemon) {
    SessionHome session;
    FakeTools tools;
    tools.add_by_arguments("adb",
                           {{"device_name", {{.stdout_text = "null\n"}}},
                            {"bluetooth_name", {{.stdout_text = "  Galaxy Tab S8  \n"}}},
                            {"ro\\.product\\.model", {{.stdout_text = "SM-X700\n"}}}},
                           {.stdout_text = "List of devices attached\n"});
    // The "null" answer for device_name is skipped, and the Bluetooth name is used after its
    // surrounding spaces are trimmed.
    EXPECT_EQ(get_device_model_name(), "Galaxy Tab S8");
    EXPECT_EQ(get_raw_device_model(), "SM-X700");
    // Once the settings file names an active device model, that name is preferred over the device
    // property.
    write_file(session.home.config_dir() / "config.json",
               R"({"client_ip": "127.0.0.1", "client_width": 1920, "client_height": 1080, "active_device_model": "Streaming Tab"})");
    EXPECT_EQ(get_raw_device_model(), "Streaming Tab");

    // When adb fails, the display name falls back to "Unknown Device".
    tools.add("adb", {.exit_code = 1});
    EXPECT_EQ(get_device_model_name(), "Unknown Device");
}

// Start, stop and restart all target the USB serial from kTwoDevices. The empty `ss` output means
// no streaming connection, and the `ip` reply supplies the host address passed to the app.
TEST(ClientApp, StartStopAndRestartOnTheUsbDevice) {
    SessionHome session;
    FakeTools tools;
    tools.add("adb", {.stdout_text = kTwoDevices});
    tools.add("ss");
    tools.add("ip", {.stdout_text = "1.1.1.1 via 10.0.0.1 dev wlan0 src 10.0.0.7 uid 0\n"});
    TempDir sys;
    std::ostringstream out;
    ShellEnv env;
    env.out = &out;
    env.sys_root = sys.path();

    handle_command(env, "client start");
    EXPECT_EQ(out.str(), "\x1b[1mSuccess: Client app started.\x1b[0m\n");
    EXPECT_EQ(tools.call_lines().back(), "adb -s R52T90ABC shell am start -n com.lumenfold.app/cz.lumenfold.MainActivity --es host_ip 10.0.0.7");

    // Resets the captured output so each check sees only one command's messages.
    out.str("");
    handle_command(env, "cliet stop");
    EXPECT_EQ(out.str(), "\x1b[1mSuccess: Client app stopped.\x1b[0m\n");
    EXPECT_EQ(tools.call_lines().back(), "adb -s R52T90ABC shell am force-stop com.lumenfold.app");

    // With `ip` now failing there is no host address, so the restart's start call has no `host_ip`
    // extra.
    tools.add("ip", {.exit_code = 2});
    // Clearing lets the search below see only the restart's calls.
    tools.clear_calls();
    out.str("");
    handle_command(env, "client restart");
    EXPECT_EQ(out.str(), "\x1b[1mSuccess: Client app restarted.\x1b[0m\n");
    const auto lines = tools.call_lines();
    // Restart is a force-stop followed by a start; the start must be the last call.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "adb -s R52T90ABC shell am force-stop com.lumenfold.app"), lines.end());
    EXPECT_EQ(lines.back(), "adb -s R52T90ABC shell am start -n com.lumenfold.app/cz.lumenfold.MainActivity");

    out.str("");
    // The temporary sysfs and home hold no APK, so install reports the missing file by its
    // expected name.
    handle_command(env, "client install");  // no APK anywhere
    EXPECT_EQ(out.str(), "\x1b[1mError: Could not find the client APK (debug-Dv0.2.0.apk) inside the installation.\x1b[0m\n");
}

// With no device listed, stop prints the checklist and never issues a force-stop.
TEST(ClientApp, NoDeviceExplainsWhatToCheck) {
    SessionHome session;
    FakeTools tools;
    tools.add("adb", {.stdout_text = "List of devices attached\n\n"});
    tools.add("ss");
    std::ostringstream out;
    ShellEnv env;
    env.out = &out;
    handle_command(env, "client stop");
    EXPECT_EQ(out.str(), "\x1b[1mError: No Android device detected via ADB.\x1b[0m\n\nPlease check the following:\n"
                         "  1. Is the tablet connected via USB?\n  2. Is 'USB Debugging' enabled in Developer Options on the device?\n"
                         "  3. Have you trusted this computer on the tablet screen?\n  4. If using WiFi ADB, check settings with `connect <IP>`.\n");
    for (const auto& line : tools.call_lines()) EXPECT_EQ(line.find("force-stop"), std::string::npos);
}

// The status box reads the virtual output's mode from what the desktop tools really print.
TEST(DisplayModeText, ReadsTheVirtualOutputFromRealToolOutput) {
    // One parser run. A null `expected` means the parser must find no mode at all.
    struct Case {
        const char* name;
        std::optional<DisplayModeText> (*parse)(const std::string&);
        std::string output;
        std::optional<std::pair<std::string, std::string>> expected;  // resolution, refresh
    };
    // In the scaled case the mode marked `*` (2560x1600@120) is taken, not the 1707x1067 geometry.
    // In the case without a mode list, the geometry 1280x800 times scale 1.5 gives 1920x1200, and
    // the refresh is labelled "KScreen".
    const Case cases[] = {
        {"wlr-randr: the virtual block last", display_mode_from_wlr_randr, geometry::fixtures::kWlrRandr, {{"1920x1080", "60.00 Hz"}}},
        // The virtual output has no current mode: the next output's mode is not taken for it.
        {"wlr-randr: two outputs, the virtual one off", display_mode_from_wlr_randr, geometry::fixtures::kWlrRandrVirtualFirst, std::nullopt},
        {"xrandr: DVI-I-1 after the real outputs", display_mode_from_xrandr, geometry::fixtures::kXrandrQuery, {{"1920x1080", "60.00 Hz"}}},
        // DVI-I-1-1 on a machine with a GPU; DVI-I-10 is another connector.
        {"xrandr: DVI-I-1-1 on a GPU machine", display_mode_from_xrandr, geometry::fixtures::kXrandrGpuMachine, {{"2560x1600", "120.00 Hz"}}},
        {"kscreen-doctor: Plasma 6 with colour codes", display_mode_from_kscreen, geometry::fixtures::kKscreenDoctorPlasma6,
         {{"1920x1080", "60.00 Hz"}}},
        // Plasma 5 lists no virtual output here.
        {"kscreen-doctor: Plasma 5 without the virtual output", display_mode_from_kscreen, geometry::fixtures::kKscreenDoctorPlasma5,
         std::nullopt},
        {"kscreen-doctor: scaled virtual output, one line per output", display_mode_from_kscreen,
         "Output: 2 DVI-I-1 enabled connected priority 2 DVI Modes: 7:2560x1600@120*! 8:1920x1200@60 Geometry: 1920,0 1707x1067 "
         "Scale: 1.5\n",
         {{"2560x1600", "120.00 Hz"}}},
        {"kscreen-doctor: no mode list", display_mode_from_kscreen,
         "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: 1920,0 1280x800\n\tScale: 1.5\n", {{"1920x1200", "KScreen"}}},
    };
    // SCOPED_TRACE names the failing case; an ASSERT failure inside the loop stops the remaining
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mode = c.parse(c.output);
        ASSERT_EQ(mode.has_value(), c.expected.has_value());
        // No mode was expected and none came back, so there is nothing more to compare.
        if (!mode) continue;
        EXPECT_EQ(mode->resolution, c.expected->first);
        EXPECT_EQ(mode->refresh, c.expected->second);
    }
}

// The annotated figures equal 26 × width ÷ height, clamped to 6..28: 1920/1200 gives 41.6, capped
// to 28; 1200/1920 gives 16.25, truncated to 16; 100/1000 gives 2.6, raised to 6. Text with no
// resolution gets the widest outline.
TEST(StatusBox, OutlineFollowsTheAspectRatio) {
    EXPECT_EQ(tablet_outline_width("1920x1200"), 28);   // 41.6 clamped
    EXPECT_EQ(tablet_outline_width("1200x1920 px"), 16);  // 16.25
    EXPECT_EQ(tablet_outline_width("100x1000"), 6);     // 2.6 clamped up
    EXPECT_EQ(tablet_outline_width("X11"), 28);
    // A 16-column outline has 13 rows, each padded with 14 spaces to 30 columns, so the rows line
    // up beside other text.
    const auto rows = tablet_outline_rows(16);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows.front(), "┌──────────────┐              ");
    EXPECT_EQ(rows[6], "│              │              ");
    EXPECT_EQ(rows.back(), "└──────────────┘              ");
}

}  // namespace
}  // namespace lumenfold::cli
