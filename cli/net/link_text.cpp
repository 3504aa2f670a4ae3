/*
 * Parses tool output about the tablet link: the peer of an established connection on port 7654
 * from ss, and the Wi-Fi link speed from the tablet's dumpsys text. Both are pure string functions
 * that do no I/O.
 */
#include "cli/net/link_text.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

void erase_all(std::string& text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what)) text.erase(pos, what.size());
}

// "[::ffff:10.0.0.5]:41234" -> "10.0.0.5"; "10.0.0.5:41234" -> "10.0.0.5"; "*:*" -> "*".
std::string address_of(std::string_view column) {
    std::string address(column);
    // The port is cut at the last colon before the brackets and the ::ffff: prefix are removed, so
    // colons inside an IPv6 address survive: "[::1]:7654" gives "::1".
    if (const auto colon = address.rfind(':'); colon != std::string::npos) address.erase(colon);
    erase_all(address, "[");
    erase_all(address, "]");
    if (address.starts_with("::ffff:")) address.erase(0, 7);
    return address;
}

}  // namespace

bool is_loopback_peer(const std::string& peer) { return peer == "::1" || peer == "127.0.0.1" || peer == "localhost"; }

std::optional<std::string> streaming_peer_from_ss(const std::string& ss_output, bool local_port_only, bool skip_loopback) {
    for (auto line : text::lines(ss_output)) {
        if (line.find("ESTAB") == std::string_view::npos) continue;
        const auto fields = text::words(line);
        if (fields.size() < 5) continue;
        // State, Recv-Q, Send-Q, local address:port, peer address:port.
        if (local_port_only ? !fields[3].ends_with(":7654") : line.find(":7654") == std::string_view::npos) continue;
        std::string peer = address_of(fields[4]);
        // Wildcard and empty addresses are dropped only together with loopback, when skip_loopback
        // is set.
        if (skip_loopback && (peer == "*" || peer == "0.0.0.0" || peer.empty() || is_loopback_peer(peer))) continue;
        return peer;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_wifi_link_speed(const std::string& dumpsys_output) {
    const std::string lower = text::to_lower(dumpsys_output);
    std::size_t at = std::string::npos;
    // Patterns are tried in this order over the lowercased text, and the first one found wins
    // wherever it sits. For example, "mLinkSpeed=433Mbps" misses "link speed" and hits
    // "mlinkspeed"; the loop then skips "=", and from_chars reads 433, stopping at "m".
    for (std::string_view pattern : {"link speed", "mlinkspeed", "linkspeed"}) {
        if ((at = lower.find(pattern)) != std::string::npos) {
            at += pattern.size();
            break;
        }
    }
    if (at == std::string::npos) return std::nullopt;
    while (at < lower.size() && !std::isdigit(static_cast<unsigned char>(lower[at]))) ++at;
    std::uint32_t speed = 0;
    const auto [end, error] = std::from_chars(lower.data() + at, lower.data() + lower.size(), speed);
    if (at >= lower.size() || error != std::errc()) return std::nullopt;
    (void)end;
    return speed;
}

}  // namespace lumenfold::cli
