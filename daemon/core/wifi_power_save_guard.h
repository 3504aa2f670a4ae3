#pragma once
// Wi-Fi power saving delays and bunches outgoing packets, which the tablet shows as stutter. The
// guard switches it off (with `iw`) on every wireless interface that has it on, and switches
// exactly those interfaces back on when it is released. Without `iw` or without the right to
// change the setting it changes nothing; every problem is a log line.
#include <filesystem>
#include <string>
#include <vector>

namespace lumenfold::core {

class WifiPowerSaveGuard {
public:
    // Looks at the interfaces listed in `net_dir` whose names begin with 'w'. Never fails.
    explicit WifiPowerSaveGuard(const std::filesystem::path& net_dir = "/sys/class/net");
    ~WifiPowerSaveGuard();  // restores the interfaces it switched off, in order

    WifiPowerSaveGuard(const WifiPowerSaveGuard&) = delete;
    WifiPowerSaveGuard& operator=(const WifiPowerSaveGuard&) = delete;

    // The interfaces whose power saving this guard switched off, in the order they were found.
    const std::vector<std::string>& switched_off() const { return switched_off_; }

private:
    std::vector<std::string> switched_off_;
};

}  // namespace lumenfold::core
