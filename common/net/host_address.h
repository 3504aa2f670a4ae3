#pragma once
// The host's outgoing address as the tablet should know it: the "src" field of the route that the
// kernel picks for a public address. Both programs hand it to the tablet (the shell even as an
// argument of a command run on the tablet), so only a literal IP address is accepted.
#include <optional>
#include <string>
#include <string_view>

namespace lumenfold::net {

// The text is a literal IPv4 or IPv6 address.
bool is_ip_literal(const std::string& text);

// The word after the first "src " of "ip route get" output, when it is a literal IP address.
std::optional<std::string> parse_route_source_address(std::string_view route_output);

// Runs "ip route get 1.1.1.1" and parses it; nothing when ip cannot run or names no address.
std::optional<std::string> get_host_ip_address();

}  // namespace lumenfold::net
