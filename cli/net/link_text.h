#pragma once
// Readings of the tools' texts about the tablet link: who streams on port 7654 (ss) and the
// tablet's Wi-Fi link speed (its "dumpsys wifi", which the tablet writes).
#include <cstdint>
#include <optional>
#include <string>

namespace lumenfold::cli {

// Peer address of an established connection on port 7654 ("[", "]" and "::ffff:" removed, port
// dropped), for ss -t -a output. `local_port_only`: the port must be the local one.
std::optional<std::string> streaming_peer_from_ss(const std::string& ss_output, bool local_port_only, bool skip_loopback);

bool is_loopback_peer(const std::string& peer);

// Link speed in Mb/s from the tablet's "dumpsys wifi".
std::optional<std::uint32_t> parse_wifi_link_speed(const std::string& dumpsys_output);

}  // namespace lumenfold::cli
