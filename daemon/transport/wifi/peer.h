#pragma once
// Who is on the other end of an accepted connection.
//
// A loopback peer may be the adb reverse tunnel of a USB client, or any program of any local
// account. It counts as a USB client only when its socket belongs to the desktop user, to root or
// to the account that runs the adb server (the owner of the socket listening on the adb server
// port); the kernel's socket tables under /proc/net tell the owner. Every other peer is a WiFi
// client, known by the address the kernel reports for it.
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::transport::wifi {

inline constexpr std::uint16_t kAdbServerPort = 5037;

// A loopback peer is the adb reverse tunnel of a USB client: IPv4 127.x.x.x, IPv6 ::1, or the
// IPv4-mapped form "::ffff:127.0.0.1" in which the dual-stack listener sees IPv4 peers.
bool is_usb_peer(const asio::ip::address& address);

// "192.168.1.7:40112" or "[::ffff:192.168.1.7]:40112".
std::string describe_endpoint(const asio::ip::tcp::endpoint& endpoint);

// The peer's address as both programs store and compare it: an IPv4-mapped address in dotted
// IPv4 form, any other address in its canonical text without a scope suffix.
std::string peer_address_text(const asio::ip::address& address);

// One line of /proc/net/tcp or /proc/net/tcp6 (addresses in canonical text).
struct ProcTcpSocket {
    std::string local_address;
    std::uint16_t local_port = 0;
    std::string remote_address;
    std::uint16_t remote_port = 0;
    std::uint8_t state = 0;  // 0x01 established, 0x0A listening
    std::uint32_t uid = 0;
};

// Nothing for the header line and for anything malformed.
std::optional<ProcTcpSocket> parse_proc_net_tcp_line(std::string_view line);

// The sockets of <proc_root>/net/tcp and tcp6 (of this process's network namespace), bounded in
// lines read; a missing or unreadable table contributes nothing.
std::vector<ProcTcpSocket> read_proc_net_tcp(const std::filesystem::path& proc_root);

// The owner of the local socket on the far end of our connection: the socket whose own end is
// `peer` and whose far end is `local` (our end).
std::optional<std::uint32_t> local_peer_owner(const std::vector<ProcTcpSocket>& sockets, const asio::ip::tcp::endpoint& peer,
                                              const asio::ip::tcp::endpoint& local);

// The owners of the sockets listening on `port`.
std::vector<std::uint32_t> listening_socket_owners(const std::vector<ProcTcpSocket>& sockets, std::uint16_t port);

struct LocalPeerCheck {
    bool trusted = false;              // the desktop user, root or the adb server's account
    std::optional<std::uint32_t> owner;  // nothing when the socket was not found
};

// Whether a loopback peer's socket belongs to an account that may act as a USB client.
LocalPeerCheck check_local_peer(const std::filesystem::path& proc_root, const asio::ip::tcp::endpoint& peer,
                                const asio::ip::tcp::endpoint& local, std::uint32_t desktop_uid,
                                std::uint16_t adb_server_port = kAdbServerPort);

}  // namespace lumenfold::transport::wifi
