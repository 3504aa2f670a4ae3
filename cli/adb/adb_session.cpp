#include "cli/adb/adb_session.h"

#include <fmt/format.h>
#include <thread>

#include "cli/adb/adb.h"
#include "cli/net/host_links.h"
#include "cli/net/tcp_probe.h"
#include "cli/shell/style.h"
#include "cli/shell/tools.h"
#include "common/adb/device_list.h"
#include "common/approval/wifi_approvals.h"
#include "common/config/config.h"
#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// The tablet's address: the peer streaming now, else the stored client address. Any host may hold
// a connection to port 7654 open for a while before the daemon refuses it: only a peer that may
// stream is taken for the tablet.
std::string tablet_address() {
    const auto settings = config::load_config();
    if (auto listed = process::run({.program = "ss", .args = {"-t", "-a"}}))
        if (auto peer = streaming_peer_from_ss(listed->stdout_text(), false, true))
            if (settings.allow_unapproved_wifi_clients || approval::WifiApprovals::for_desktop_user().approves_address(*peer)) return *peer;
    return text::trimmed(settings.client_ip);
}

// adb already knows the address (connected, or waiting for the user's authorisation).
bool adb_lists_address(const std::string& address) {
    auto listed = run_adb({"devices"});
    if (!listed) return false;
    for (const auto& device : adb::parse_device_list(listed->stdout_text())) {
        if (device.fields != 2 || (device.state != "device" && device.state != "unauthorized")) continue;
        if (device.serial == address || device.serial.starts_with(address + ":")) return true;
    }
    return false;
}

}  // namespace

void ensure_adb_connected(const ShellEnv& env) {
    const std::string address = tablet_address();
    if (address.empty() || address == "127.0.0.1" || address == "localhost") return;
    if (adb_lists_address(address)) return;
    if (!is_ip_port_reachable(address)) return;

    style::say(env.o(), style::kBold, fmt::format("ADB not connected to {}. Connecting...", address));
    auto connected = run_adb({"connect", address + ":5555"});
    if (!connected) {
        style::say(env.o(), style::kRed, "Failed to execute adb connect: " + connected.error().message);
        return;
    }
    const std::string output = connected->stdout_text();
    if (output.find("connected to") != std::string::npos) style::say(env.o(), style::kGreen, "Connected successfully to " + address);
    else style::say(env.o(), style::kYellow, "Connection status: " + text::trimmed(output));
}

bool ensure_adb_device(const ShellEnv& env) {
    if (!command_exists("adb")) {
        style::say(env.o(), style::kBold, "Error: The 'adb' command is not installed on this machine.");
        env.o() << "\nPlease install ADB (e.g. 'sudo apt install adb' or 'sudo pacman -S android-tools') to use this feature.\n";
        return false;
    }
    ensure_adb_connected(env);
    if (get_adb_serial()) return true;
    style::say(env.o(), style::kBold, "Error: No Android device detected via ADB.");
    env.o() << "\nPlease check the following:\n"
            << "  1. Is the tablet connected via USB?\n"
            << "  2. Is 'USB Debugging' enabled in Developer Options on the device?\n"
            << "  3. Have you trusted this computer on the tablet screen?\n"
            << "  4. If using WiFi ADB, check settings with `connect <IP>`.\n";
    return false;
}

void setup_adb_forwarding_for_serial(const std::optional<std::string>& serial) {
    (void)run_adb_serial_cmd(serial, {"reverse", "tcp:7654", "tcp:7654"});
}

void setup_adb_forwarding(const ShellEnv& env) {
    if (!is_usb_connected(env)) return;
    // Callers never wait for adb; the tunnel is there by the time the app connects.
    std::thread([] { setup_adb_forwarding_for_serial(std::nullopt); }).detach();
}

}  // namespace lumenfold::cli
