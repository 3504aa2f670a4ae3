#pragma once
// Host-side views of the tablet link: who streams on port 7654 (ss), the host's outgoing address
// (ip route), attached Android USB devices (sysfs) and link speed categories.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/net/link_text.h"
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// ("USB", "Connected (USB)"), ("WiFi", "Connected (<peer>)") or ("Disconnected", "Disconnected").
std::pair<std::string, std::string> get_connection_info();

// The "src" address of "ip route get 1.1.1.1", when it is an IP address.
std::optional<std::string> get_host_ip_address();

// A known Android vendor (18d1 Google, 04e8 Samsung) among the USB devices.
bool is_usb_connected(const ShellEnv& env);
std::optional<std::string> get_usb_raw_speed(const ShellEnv& env);

// " (slow)", " (decent)", " (fast)", " (superfast)", or "" when the text is no number.
std::string get_usb_speed_category(const std::string& speed_mbps);
std::string get_wifi_speed_category(std::uint32_t speed_mbps);

// Link speed in Mb/s from the tablet's "dumpsys wifi".
std::optional<std::uint32_t> get_wifi_link_speed();

}  // namespace lumenfold::cli
