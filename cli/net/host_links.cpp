/*
 * Gathers host-side facts about the tablet link: the streaming peer from "ss -t -a", Android USB
 * devices from the sysfs tree under env.sys_root, and the tablet's Wi-Fi link speed from adb's
 * "dumpsys wifi". It also turns both speeds into text labels. Parsing of the tool output lives in
 * link_text, so these functions mostly run tools or read files and hand on the text.
 */
#include "cli/net/host_links.h"

#include <charconv>
#include <string_view>

#include "cli/adb/adb.h"
#include "cli/net/tcp_probe.h"
#include "common/files/read_file.h"
#include "common/net/host_address.h"
#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_trimmed(const fs::path& path) {
    const auto content = files::read_whole_file(path);
    if (!content) return std::nullopt;
    return text::trimmed(*content);
}

bool is_android_vendor(const std::optional<std::string>& vendor) { return vendor && (*vendor == "18d1" || *vendor == "04e8"); }

std::vector<fs::path> usb_device_dirs(const ShellEnv& env) {
    std::vector<fs::path> dirs;
    std::error_code error;
    // The error_code form ends the walk on the first error instead of throwing, so a missing
    // devices directory gives an empty list.
    for (fs::directory_iterator it(env.sys_root / "bus/usb/devices", error), end; !error && it != end; it.increment(error)) dirs.push_back(it->path());
    return dirs;
}

}  // namespace

std::pair<std::string, std::string> get_connection_info() {
    auto listed = process::run({.program = "ss", .args = {"-t", "-a"}});
    if (listed) {
        // local_port_only is true, so only connections whose own port is 7654 count. A loopback
        // peer is kept and reported as USB, and any other peer as WiFi.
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
    // The device whose sysfs serial equals adb's USB serial is preferred; otherwise the first
    // Android vendor directory supplies the speed, which may itself be unreadable.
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
    // The whole trimmed text must parse as a number. For example, "12" gives slow, "480" decent,
    // "5000" fast and "10000" superfast, while "" or "high" give "".
    if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) return "";
    if (speed < 480) return " (slow)";
    if (speed == 480) return " (decent)";
    if (speed < 10000) return " (fast)";
    return " (superfast)";
}

std::string get_wifi_speed_category(std::uint32_t speed_mbps) {
    // The bands run 0 to 99 slow, 100 to 299 decent, 300 to 865 fast, and 866 and up superfast.
    if (speed_mbps < 100) return " (slow)";
    if (speed_mbps < 300) return " (decent)";
    if (speed_mbps <= 865) return " (fast)";
    return " (superfast)";
}


std::optional<std::uint32_t> get_wifi_link_speed() {
    // Only a failure to run adb gives nullopt here; the output is parsed whatever the exit status.
    auto dump = run_adb_target_cmd({"shell", "dumpsys", "wifi"});
    if (!dump) return std::nullopt;
    return parse_wifi_link_speed(dump->stdout_text());
}

}  // namespace lumenfold::cli
