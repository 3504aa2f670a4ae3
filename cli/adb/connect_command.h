#pragma once
// "connect <IP>": store the tablet's Wi-Fi address and tell the app to connect, directly over the
// discovery port or through adb.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/net/tcp_probe.h"
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

inline constexpr std::uint16_t kDiscoveryPort = 7655;

// (IP text, adb target): "10.0.0.5" -> ("10.0.0.5", "10.0.0.5:5555"); "10.0.0.5:5556" keeps its port.
std::optional<std::pair<std::string, std::string>> normalize_network_device_target(const std::string& text);

// Outcome of the direct notification: what to print, and whether the app confirmed.
struct DiscoveryOutcome {
    bool confirmed = false;
    std::string message;  // coloured line(s) to print, without the final line feed
};

// Sends "LUMENFOLD <host ip>\n" to the app and waits for "LUMENFOLD_ACK" (2 s time-outs).
DiscoveryOutcome send_discovery(const std::string& tablet_ip, std::uint16_t port, const std::optional<std::string>& host_ip,
                                std::chrono::milliseconds timeout = std::chrono::seconds(2));

void connect_command(const ShellEnv& env, const std::string& argument);

}  // namespace lumenfold::cli
