// The readings behind get_host_ip_address, kept apart from running "ip" so that they can be
// exercised on any text.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/net/host_address.h"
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

}  // namespace lumenfold::net
