/*
 * is_usb_available requires a device with a listed vendor id under the given directory and a
 * non-network adb device in the device state, then makes sure the stream port is reversed. Every
 * adb call runs as the desktop user.
 */
#include "daemon/transport/wifi/host_link.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/adb/device_list.h"
#include "common/files/read_file.h"
#include "common/net/host_address.h"
#include "common/session/run_as_user.h"
#include "common/text/text.h"

namespace lumenfold::transport::wifi {
namespace fs = std::filesystem;
namespace {

// USB vendor ids of Android phone and tablet makers, as sysfs prints them (lower case).
constexpr std::array<std::string_view, 9> kAndroidVendorIds = {"18d1", "04e8", "2a70", "22b8", "2717",
                                                               "12d1", "22d9", "0fce", "1004"};

constexpr std::string_view kStreamPortRule = "tcp:7654";

bool is_android_vendor(const fs::path& device_dir) {
    const auto vendor = files::read_whole_file(device_dir / "idVendor");
    if (!vendor) return false;
    // The contents are trimmed and lowered before comparing, so a trailing newline or upper-case
    // hex digits still match.
    const std::string id = text::to_lower(text::trim(*vendor));
    return std::ranges::find(kAndroidVendorIds, id) != kAndroidVendorIds.end();
}

bool android_device_on_usb_bus(const fs::path& usb_devices_dir) {
    std::error_code error;
    fs::directory_iterator it(usb_devices_dir, error);
    if (error) return false;
    // An error while stepping through the directory ends the scan as not found.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        if (is_android_vendor(it->path())) return true;
    }
    return false;
}

bool adb_lists_usb_device() {
    const auto listed = run_adb_cmd_as_user({"devices"});
    if (!listed) return false;
    return std::ranges::any_of(adb::parse_device_list(listed->stdout_text()), [](const adb::ListedDevice& device) {
        // Only a device in the device state counts, and network serials are skipped, so a tablet
        // on Wi-Fi adb does not make USB available.
        return device.state == "device" && !adb::is_network_serial(device.serial);
    });
}

// The tunnel that lets the tablet reach the stream port over the cable.
void ensure_stream_port_reversed() {
    const auto rules = run_adb_cmd_as_user({"reverse", "--list"});
    // The reverse is added only when the list lacks the rule; a failed list also leads to an
    // attempt, whose result is ignored.
    if (rules && rules->stdout_text().find(kStreamPortRule) != std::string::npos) return;
    (void)run_adb_cmd_as_user({"reverse", std::string(kStreamPortRule), std::string(kStreamPortRule)});
}

}  // namespace

std::optional<std::string> get_host_ip_address() { return net::get_host_ip_address(); }

bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    // Only these exact spellings are true; "True" or "2", for example, read as false.
    static constexpr std::array<std::string_view, 7> kTrue = {"1", "on", "ON", "yes", "YES", "true", "TRUE"};
    return std::ranges::find(kTrue, std::string_view(value)) != kTrue.end();
}

std::optional<process::Finished> run_adb_cmd_as_user(const std::vector<std::string>& args) {
    // As the desktop user (their adb server and keys), never as root for them.
    auto command = session::command_as_user("adb");
    command.args = args;
    auto finished = process::run(command);
    if (!finished) return std::nullopt;
    return std::move(*finished);
}

bool is_usb_available(const fs::path& usb_devices_dir) {
    // The sysfs scan runs first, so adb is started only when a matching vendor is plugged in.
    if (!android_device_on_usb_bus(usb_devices_dir)) return false;
    if (!adb_lists_usb_device()) return false;
    ensure_stream_port_reversed();
    return true;
}

}  // namespace lumenfold::transport::wifi
