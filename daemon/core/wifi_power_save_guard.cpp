/*
 * Switches Wi-Fi power saving off for the daemon's lifetime and back on afterwards. The
 * constructor lists the entries of `net_dir` whose names begin with 'w', asks `iw dev <name> get
 * power_save` for each, and runs `set power_save off` only where the reply contains "on".
 * Interfaces whose switch-off ran and succeeded are kept in `switched_off_`, and the destructor
 * runs `set power_save on` for exactly those. Every failure along the way becomes a log line,
 * never an error for the caller.
 */
#include "daemon/core/wifi_power_save_guard.h"

#include <system_error>

#include "common/log/log.h"
#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::core {
namespace {

// The action words are appended after `dev <interface>`. Callers read an error Result as iw not
// running at all, and a Finished without success() as iw running but refusing.
Result<process::Finished> iw_power_save(const std::string& interface, std::vector<std::string> action) {
    process::Command command{.program = "iw", .args = {"dev", interface}};
    command.args.insert(command.args.end(), action.begin(), action.end());
    return process::run(command);
}

// Wireless interfaces are the ones named w... (wlan0, wlp2s0, wlx...).
std::vector<std::string> wireless_interfaces(const std::filesystem::path& net_dir) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms never throw: a missing or unreadable directory ends the loop at once,
    // with an empty list or with the names gathered before the error.
    for (std::filesystem::directory_iterator it(net_dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = text::decode_lenient(it->path().filename().native());
        if (!name.empty() && name.front() == 'w') names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

WifiPowerSaveGuard::WifiPowerSaveGuard(const std::filesystem::path& net_dir) {
    for (const std::string& interface : wireless_interfaces(net_dir)) {
        const auto query = iw_power_save(interface, {"get", "power_save"});
        if (!query || query->stdout_text().find("on") == std::string::npos) continue;  // no iw, or already off

        const auto disabled = iw_power_save(interface, {"set", "power_save", "off"});
        if (!disabled) {
            log::daemon().warn("Error running iw to disable power save on {}: {}", interface, disabled.error().message);
        } else if (!disabled->success()) {
            log::daemon().warn("Failed to disable WiFi power save on {} (make sure daemon runs with necessary privileges)", interface);
        } else {
            log::daemon().info("Disabled WiFi power save on {}", interface);
            // Only successful switch-offs are recorded, so release never turns on power saving
            // that was already off or that could not be changed.
            switched_off_.push_back(interface);
        }
    }
}

// Each interface is handled on its own: a failure is logged and the loop goes on to the next one.
WifiPowerSaveGuard::~WifiPowerSaveGuard() {
    for (const std::string& interface : switched_off_) {
        const auto restored = iw_power_save(interface, {"set", "power_save", "on"});
        if (!restored) log::daemon().warn("Error running iw to restore power save on {}: {}", interface, restored.error().message);
        else if (!restored->success()) log::daemon().warn("Failed to restore WiFi power save on {}", interface);
        else log::daemon().info("Restored WiFi power save on {}", interface);
    }
}

}  // namespace lumenfold::core
