/*
 * Asks the kernel which route, and so which source address, it would use toward a public IPv4
 * address, then reads the src field of ip's output.
 */
#include "common/net/host_address.h"

#include "common/process/process.h"

namespace lumenfold::net {

std::optional<std::string> get_host_ip_address() {
    auto route = process::run({.program = "ip", .args = {"route", "get", "1.1.1.1"}});
    if (!route) return std::nullopt;
    return parse_route_source_address(route->stdout_text());
}

}  // namespace lumenfold::net
