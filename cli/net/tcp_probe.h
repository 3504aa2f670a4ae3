#pragma once
// Plain TCP exchanges with the tablet: the adb port probe and the app's discovery handshake.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/net/host_address.h"
#include "common/result.h"

namespace lumenfold::cli {

// An IPv4 "a.b.c.d:port" or IPv6 "[addr]:port" text, as a socket address.
struct SocketAddress {
    std::string ip;  // without brackets
    std::uint16_t port = 0;
    bool ipv6 = false;
};
std::optional<SocketAddress> parse_socket_address(const std::string& text);

using net::is_ip_literal;

// A connected TCP socket, closed on destruction.
class TcpStream {
public:
    static Result<TcpStream> connect(const SocketAddress& address, std::chrono::milliseconds timeout);
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&&) = delete;
    ~TcpStream();

    // Read and write time-outs for the calls below.
    void set_timeouts(std::chrono::milliseconds timeout);
    Result<void> write_all(const std::string& bytes);
    // Up to `limit` bytes: stops at a line feed, the end of the stream or the limit.
    Result<std::string> read_some(std::size_t limit);

private:
    explicit TcpStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// TCP connect to the adb-over-network port (5555) within 200 ms.
bool is_ip_port_reachable(const std::string& ip, std::uint16_t port = 5555);

}  // namespace lumenfold::cli
