/*
 * Canonicalises an address by a round trip through inet_pton and inet_ntop. IPv4 is tried first,
 * then IPv6, and an IPv4-mapped IPv6 address is printed as its embedded IPv4 part. The view is
 * copied into a std::string because inet_pton needs a NUL-terminated string.
 */
#include "common/net/ip_literal.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace lumenfold::net {

std::optional<std::string> canonical_ip_text(std::string_view text) {
    // Longer than any literal address: refuse before copying.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string input(text);
    char buffer[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, input.c_str(), &v4) == 1) {
        if (!::inet_ntop(AF_INET, &v4, buffer, sizeof buffer)) return std::nullopt;
        return std::string(buffer);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, input.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        // The last four bytes of a ::ffff:a.b.c.d address hold the IPv4 address in network order.
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        if (!::inet_ntop(AF_INET, &v4, buffer, sizeof buffer)) return std::nullopt;
        return std::string(buffer);
    }
    if (!::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace lumenfold::net
