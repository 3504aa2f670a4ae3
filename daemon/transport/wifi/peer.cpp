/*
 * Reads the kernel's TCP socket tables to learn which local account owns the far end of a loopback
 * connection, and decides from that owner whether the peer may act as a USB client.
 * check_local_peer reads net/tcp and net/tcp6 once, finds the socket whose own end is the peer and
 * whose far end is ours, and accepts root, the desktop uid or any owner of a socket listening on
 * the adb server port. Table addresses are turned into text, so that they can be compared as
 * strings with peer_address_text results.
 */
#include "daemon/transport/wifi/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include "common/net/ip_literal.h"
#include "common/text/text.h"

namespace lumenfold::transport::wifi {
namespace {

// A busy host has many thousands of sockets; far more lines than that means something is off.
constexpr std::size_t kMaxTableLines = 1'000'000;
// Longer lines are skipped without being parsed.
constexpr std::size_t kMaxLineBytes = 512;
constexpr std::uint8_t kListenState = 0x0A;

// Parses all of `digits` as base 16. It refuses empty input, more digits than the type holds
// (three digits for a uint8_t) and any trailing non-hex character, so "0A" gives 10 and "0Ax"
// gives nothing.
template <typename Number>
std::optional<Number> hex_number(std::string_view digits) {
    Number value{};
    if (digits.empty() || digits.size() > sizeof(Number) * 2) return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "0100007F:1E66" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit word
// of the address as it lies in memory, read as a host-order number.
std::optional<std::pair<std::string, std::uint16_t>> parse_endpoint(std::string_view field) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address_hex = field.substr(0, colon);
    const auto port = hex_number<std::uint16_t>(field.substr(colon + 1));
    if (!port || (address_hex.size() != 8 && address_hex.size() != 32)) return std::nullopt;
    // Zeroed; 8 hex digits fill the first 4 bytes, 32 digits fill all 16.
    unsigned char bytes[16] = {};
    for (std::size_t word = 0; word < address_hex.size() / 8; ++word) {
        const auto value = hex_number<std::uint32_t>(address_hex.substr(word * 8, 8));
        if (!value) return std::nullopt;
        // Copying the host-order number's bytes undoes the kernel's printing: on a little-endian
        // host "0100007F" is 0x0100007F, stored as 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(address_hex.size() == 8 ? AF_INET : AF_INET6, bytes, text, sizeof text)) return std::nullopt;
    auto canonical = net::canonical_ip_text(text);
    if (!canonical) return std::nullopt;
    return std::pair{std::move(*canonical), *port};
}

// Appends to `sockets`. A missing file leaves the stream failed, so getline stops at once and
// nothing is added. The line count includes the header line and any skipped or malformed line.
void read_table(const std::filesystem::path& file, std::vector<ProcTcpSocket>& sockets) {
    std::ifstream in(file);
    std::string line;
    for (std::size_t count = 0; count < kMaxTableLines && std::getline(in, line); ++count) {
        if (line.size() > kMaxLineBytes) continue;
        if (auto socket = parse_proc_net_tcp_line(line)) sockets.push_back(std::move(*socket));
    }
}

}  // namespace

bool is_usb_peer(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    const auto v6 = address.to_v6();
    return v6.is_loopback() || v6.to_string() == "::ffff:127.0.0.1";
}

std::string describe_endpoint(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // Brackets keep the port's colon apart from the colons of an IPv6 address.
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

std::string peer_address_text(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    v6.scope_id(0);  // a link-local peer is the same device on whichever interface
    return v6.to_string();
}

std::optional<ProcTcpSocket> parse_proc_net_tcp_line(std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const auto fields = text::words(line);
    // The slot field ends with ':' ("0:"), and the header line's "sl" does not, so the header is
    // refused here.
    if (fields.size() < 8 || !fields[0].ends_with(':')) return std::nullopt;
    auto local = parse_endpoint(fields[1]);
    auto remote = parse_endpoint(fields[2]);
    const auto state = hex_number<std::uint8_t>(fields[3]);
    std::uint32_t uid = 0;
    // The uid is decimal and must fill the whole field.
    const auto [end, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (!local || !remote || !state || error != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
    return ProcTcpSocket{std::move(local->first), local->second, std::move(remote->first), remote->second, *state, uid};
}

std::vector<ProcTcpSocket> read_proc_net_tcp(const std::filesystem::path& proc_root) {
    std::vector<ProcTcpSocket> sockets;
    read_table(proc_root / "net/tcp", sockets);
    read_table(proc_root / "net/tcp6", sockets);
    return sockets;
}

std::optional<std::uint32_t> local_peer_owner(const std::vector<ProcTcpSocket>& sockets, const asio::ip::tcp::endpoint& peer,
                                              const asio::ip::tcp::endpoint& local) {
    const std::string peer_address = peer_address_text(peer.address());
    const std::string local_address = peer_address_text(local.address());
    for (const auto& socket : sockets) {
        // Looks for the peer's own socket: its local end is the peer and its remote end is our
        // side. Listening sockets are skipped, and the first match wins.
        if (socket.local_port == peer.port() && socket.remote_port == local.port() && socket.local_address == peer_address &&
            socket.remote_address == local_address && socket.state != kListenState)
            return socket.uid;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> listening_socket_owners(const std::vector<ProcTcpSocket>& sockets, std::uint16_t port) {
    std::vector<std::uint32_t> owners;
    for (const auto& socket : sockets)
        if (socket.state == kListenState && socket.local_port == port) owners.push_back(socket.uid);
    return owners;
}

LocalPeerCheck check_local_peer(const std::filesystem::path& proc_root, const asio::ip::tcp::endpoint& peer,
                                const asio::ip::tcp::endpoint& local, std::uint32_t desktop_uid, std::uint16_t adb_server_port) {
    const auto sockets = read_proc_net_tcp(proc_root);
    const auto owner = local_peer_owner(sockets, peer, local);
    // No matching socket: untrusted, with no owner.
    if (!owner) return {};
    // Root and the desktop user are trusted without looking at the adb listeners.
    if (*owner == 0 || *owner == desktop_uid) return {true, owner};
    const auto adb = listening_socket_owners(sockets, adb_server_port);
    // Any other owner is trusted only when it also owns a socket listening on the adb port. With
    // no such listener the result is false, and the owner is still reported.
    return {std::ranges::find(adb, *owner) != adb.end(), owner};
}

}  // namespace lumenfold::transport::wifi
