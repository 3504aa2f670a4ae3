#pragma once
// One spelling per IP address, so that an address a client reports, one the kernel observes and
// one stored in a file compare equal when they name the same host.
#include <optional>
#include <string>
#include <string_view>

namespace lumenfold::net {

// The canonical text of a literal IPv4 or IPv6 address: IPv4 in dotted form (also for the
// IPv4-mapped "::ffff:a.b.c.d" in which a dual-stack listener sees IPv4 peers), IPv6 in its
// shortest form. Nothing for anything that is not exactly one literal address (host names,
// ports, blanks, scope suffixes).
std::optional<std::string> canonical_ip_text(std::string_view text);

}  // namespace lumenfold::net
