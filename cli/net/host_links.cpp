#include "cli/net/host_links.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <string_view>

#include "cli/adb/adb.h"
#include "cli/net/tcp_probe.h"
#include "common/net/host_address.h"
#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace fs = std::filesystem;
namespace {

void erase_all(std::string& text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what)) text.erase(pos, what.size());
}

// "[::ffff:10.0.0.5]:41234" -> "10.0.0.5"; "10.0.0.5:41234" -> "10.0.0.5"; "*:*" -> "*".
std::string address_of(std::string_view column) {
    std::string address(column);
    if (const auto colon = address.rfind(':'); colon != std::string::npos) address.erase(colon);
    erase_all(address, "[");
    erase_all(address, "]");
    if (address.starts_with("::ffff:")) address.erase(0, 7);
    return address;
}

std::optional<std::string> read_trimmed(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), {});
    return text::trimmed(content);
}

bool is_android_vendor(const std::optional<std::string>& vendor) { return vendor && (*vendor == "18d1" || *vendor == "04e8"); }

std::vector<fs::path> usb_device_dirs(const ShellEnv& env) {
    std::vector<fs::path> dirs;
    std::error_code error;
    for (fs::directory_iterator it(env.sys_root / "bus/usb/devices", error), end; !error && it != end; it.increment(error)) dirs.push_back(it->path());
    return dirs;
}

}  // namespace

bool is_loopback_peer(const std::string& peer) { return peer == "::1" || peer == "127.0.0.1" || peer == "localhost"; }

std::optional<std::string> streaming_peer_from_ss(const std::string& ss_output, bool local_port_only, bool skip_loopback) {
    for (auto line : text::lines(ss_output)) {
        if (line.find("ESTAB") == std::string_view::npos) continue;
        const auto fields = text::words(line);
        if (fields.size() < 5) continue;
        // State, Recv-Q, Send-Q, local address:port, peer address:port.
        if (local_port_only ? !fields[3].ends_with(":7654") : line.find(":7654") == std::string_view::npos) continue;
        std::string peer = address_of(fields[4]);
        if (skip_loopback && (peer == "*" || peer == "0.0.0.0" || peer.empty() || is_loopback_peer(peer))) continue;
        return peer;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> get_connection_info() {
    auto listed = process::run({.program = "ss", .args = {"-t", "-a"}});
    if (listed) {
        if (auto peer = streaming_peer_from_ss(listed->stdout_text(), true, false)) {
            if (is_loopback_peer(*peer)) return {"USB", "Connected (USB)"};
            return {"WiFi", "Connected (" + *peer + ")"};
        }
    }
    return {"Disconnected", "Disconnected"};
}

// The address is handed to the tablet's shell as an argument: the shared reading accepts only an
// IP address.
std::optional<std::string> get_host_ip_address() { return net::get_host_ip_address(); }

bool is_usb_connected(const ShellEnv& env) {
    for (const auto& dir : usb_device_dirs(env))
        if (is_android_vendor(read_trimmed(dir / "idVendor"))) return true;
    return false;
}

std::optional<std::string> get_usb_raw_speed(const ShellEnv& env) {
    const auto dirs = usb_device_dirs(env);
    if (auto serial = get_usb_adb_serial()) {
        for (const auto& dir : dirs)
            if (read_trimmed(dir / "serial") == *serial)
                if (auto speed = read_trimmed(dir / "speed")) return speed;
    }
    for (const auto& dir : dirs)
        if (is_android_vendor(read_trimmed(dir / "idVendor"))) return read_trimmed(dir / "speed");
    return std::nullopt;
}

std::string get_usb_speed_category(const std::string& speed_mbps) {
    const std::string trimmed = text::trimmed(speed_mbps);
    double speed = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), speed);
    if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) return "";
    if (speed < 480) return " (slow)";
    if (speed == 480) return " (decent)";
    if (speed < 10000) return " (fast)";
    return " (superfast)";
}

std::string get_wifi_speed_category(std::uint32_t speed_mbps) {
    if (speed_mbps < 100) return " (slow)";
    if (speed_mbps < 300) return " (decent)";
    if (speed_mbps <= 865) return " (fast)";
    return " (superfast)";
}

std::optional<std::uint32_t> parse_wifi_link_speed(const std::string& dumpsys_output) {
    const std::string lower = text::to_lower(dumpsys_output);
    std::size_t at = std::string::npos;
    for (std::string_view pattern : {"link speed", "mlinkspeed", "linkspeed"}) {
        if ((at = lower.find(pattern)) != std::string::npos) {
            at += pattern.size();
            break;
        }
    }
    if (at == std::string::npos) return std::nullopt;
    while (at < lower.size() && !std::isdigit(static_cast<unsigned char>(lower[at]))) ++at;
    std::uint32_t speed = 0;
    const auto [end, error] = std::from_chars(lower.data() + at, lower.data() + lower.size(), speed);
    if (at >= lower.size() || error != std::errc()) return std::nullopt;
    (void)end;
    return speed;
}

std::optional<std::uint32_t> get_wifi_link_speed() {
    auto dump = run_adb_target_cmd({"shell", "dumpsys", "wifi"});
    if (!dump) return std::nullopt;
    return parse_wifi_link_speed(dump->stdout_text());
}

}  // namespace lumenfold::cli
