#include "common/net/host_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::net {

bool is_ip_literal(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::optional<std::string> parse_route_source_address(std::string_view route_output) {
    const auto src = route_output.find("src ");
    if (src == std::string_view::npos) return std::nullopt;
    const auto words = text::words(route_output.substr(src + 4));
    if (words.empty()) return std::nullopt;
    std::string address(words.front());
    if (!is_ip_literal(address)) return std::nullopt;
    return address;
}

std::optional<std::string> get_host_ip_address() {
    auto route = process::run({.program = "ip", .args = {"route", "get", "1.1.1.1"}});
    if (!route) return std::nullopt;
    return parse_route_source_address(route->stdout_text());
}

}  // namespace lumenfold::net
