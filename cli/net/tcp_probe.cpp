/*
 * Provides a small blocking TCP client with time-outs. parse_socket_address checks "ip:port" text,
 * TcpStream::connect opens a connection within a deadline, set_timeouts bounds later I/O, and
 * write_all and read_some carry one request and a line-sized reply. The stream owns its
 * descriptor, closes it on destruction and hands it over on move. is_ip_port_reachable is a short
 * connect attempt whose stream is dropped at once.
 */
#include "cli/net/tcp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace lumenfold::cli {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    // from_chars rejects a sign, text after the digits and values above 65535, so "70000" or "80x"
    // give nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<SocketAddress> parse_socket_address(const std::string& text) {
    // IPv6 must be bracketed, with a port after "]:". Without brackets exactly one colon is
    // allowed, so a bare IP or an unbracketed IPv6 address gives nullopt, and host names fail
    // inet_pton on either path.
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        SocketAddress out{.ip = text.substr(1, close - 1), .ipv6 = true};
        in6_addr v6{};
        auto port = parse_port(std::string_view(text).substr(close + 2));
        if (!port || ::inet_pton(AF_INET6, out.ip.c_str(), &v6) != 1) return std::nullopt;
        out.port = *port;
        return out;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return std::nullopt;
    SocketAddress out{.ip = text.substr(0, colon)};
    in_addr v4{};
    auto port = parse_port(std::string_view(text).substr(colon + 1));
    if (!port || ::inet_pton(AF_INET, out.ip.c_str(), &v4) != 1) return std::nullopt;
    out.port = *port;
    return out;
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) != 1) return fail("invalid IPv6 address");
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) != 1) return fail("invalid IPv4 address");
        length = sizeof(sockaddr_in);
    }
    // The socket is non-blocking, so connect returns at once with EINPROGRESS and poll can bound
    // the wait.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno_text(errno));
    // Wrapping fd before any failure path lets the destructor close it on each early return.
    TcpStream stream(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return fail(errno_text(errno));
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return fail("connection timed out");
        if (ready < 0) return fail(errno_text(errno));
        // POLLOUT only says the attempt has finished; SO_ERROR tells whether it succeeded, and a
        // refused connection, for example, shows up here as ECONNREFUSED.
        int error = 0;
        socklen_t error_length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
        if (error != 0) return fail(errno_text(error));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Blocking mode has just been restored, so send and recv now wait, bounded only by the socket
    // time-outs from set_timeouts.
    return stream;
}

// The source is left holding -1, so only one object closes the descriptor.
TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

void TcpStream::set_timeouts(std::chrono::milliseconds timeout) {
    // For example, 2500 ms becomes 2 s and 500000 µs. Both directions get the same bound, and a
    // zero timeout means no bound at all for these options.
    timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000), .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<void> TcpStream::write_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may write only part of the buffer, so the loop resumes after what went out.
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno == EAGAIN ? "write timed out" : errno_text(errno));
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::string> TcpStream::read_some(std::size_t limit) {
    std::string got;
    char buffer[64];
    // Reading stops at a line feed, at limit bytes or at end of stream. Each recv asks for at most
    // the 64-byte buffer, and bytes after the line feed stay in the result.
    while (got.size() < limit && got.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, limit - got.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (!got.empty()) break;  // what arrived before the time-out is the answer
            return fail(errno == EAGAIN ? "read timed out" : errno_text(errno));
        }
        if (n == 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

bool is_ip_port_reachable(const std::string& ip, std::uint16_t port) {
    in6_addr v6{};
    const bool ipv6 = ::inet_pton(AF_INET6, ip.c_str(), &v6) == 1;
    // Only IP literals are probed, so names are never resolved. The 200 ms connect's stream is a
    // temporary, so its destructor closes it at once.
    if (!ipv6 && !is_ip_literal(ip)) return false;
    return TcpStream::connect({.ip = ip, .port = port, .ipv6 = ipv6}, std::chrono::milliseconds(200)).has_value();
}

}  // namespace lumenfold::cli
