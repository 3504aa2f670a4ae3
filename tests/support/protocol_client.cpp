/*
 * Wraps a non-blocking TCP socket as a blocking test client. connect resolves a numeric host and
 * port, can set the receive buffer and bind an IPv4 source, then waits for the non-blocking
 * connect to finish. Every send and read loops on the descriptor, retrying on EAGAIN or EINTR and
 * waiting in poll until a deadline. read_response and read_frame first read a fixed header, take
 * from it how much more follows, then read exactly that. The client alone owns its descriptor:
 * moves hand it over and leave -1 behind, and close or destruction releases it.
 */
#include "tests/support/protocol_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumenfold::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Must run right after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        // The remaining time is worked out again on each pass, so retries after EINTR never go
        // past the deadline; less than one millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        // A poll interrupted by a signal is retried; ready == 0 (time ran out) loops back and then
        // fails at the check above.
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

Result<ProtocolClient> ProtocolClient::connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                                              const std::optional<std::string>& source_address, std::optional<int> receive_buffer) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags keep getaddrinfo from doing name or service lookups, so a host name rather
    // than an address literal fails here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); status != 0)
        return fail(host + ": " + ::gai_strerror(status));
    // Only the first address found is used. The socket is non-blocking so the connect below can be
    // bounded by the time-out, and it stays non-blocking for every later call.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return fail(errno_text("socket"));
    }
    // Wrapping the descriptor now lets every early return below close it through the destructor.
    ProtocolClient client(fd);
    // Set before connecting, so the size is in place when the connection is made.
    if (receive_buffer && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer) != 0) {
        ::freeaddrinfo(found);
        return fail(errno_text("setsockopt SO_RCVBUF"));
    }
    if (source_address) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        // The source must be in the target's family; an IPv6 target, or a string inet_pton cannot
        // parse, is refused.
        if (found->ai_family != AF_INET || ::inet_pton(AF_INET, source_address->c_str(), &source.sin_addr) != 1) {
            ::freeaddrinfo(found);
            return fail("source address must be IPv4 like the target: " + *source_address);
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            ::freeaddrinfo(found);
            return fail(errno_text("bind"));
        }
    }
    // On a non-blocking socket this usually returns -1 with EINPROGRESS; the outcome is read only
    // after the wait below.
    const int started = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (started != 0 && errno != EINPROGRESS) return fail(errno_text("connect"));
    // Writable means the connect finished either way; SO_ERROR then tells success from failure,
    // such as ECONNREFUSED.
    if (!wait_for(fd, POLLOUT, Clock::now() + timeout)) return fail("connect: timed out");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return fail(std::string("connect: ") + std::strerror(error));
    return client;
}

// The moved-from client holds -1, so its destructor and close() do nothing.
ProtocolClient::ProtocolClient(ProtocolClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProtocolClient& ProtocolClient::operator=(ProtocolClient&& other) noexcept {
    if (this != &other) {
        // The current descriptor is released before the other one is taken over; the self-check
        // keeps a self-move from closing its own descriptor.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProtocolClient::~ProtocolClient() { close(); }

void ProtocolClient::shutdown() {
    // fd_ stays set, so a recv on it sees end of stream; close() is still needed to release the
    // descriptor.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ProtocolClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint16_t ProtocolClient::local_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Returns 0 when getsockname fails, for example after close() has set fd_ to -1.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

Result<void> ProtocolClient::send(std::span<const std::uint8_t> bytes) {
    // The whole send shares one fixed ten-second deadline, however many partial writes it takes.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        // A return of 0 with bytes still left falls through and waits for room, as EAGAIN does.
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return fail(errno_text("send"));
        if (!wait_for(fd_, POLLOUT, deadline)) return fail("send: timed out");
    }
    return {};
}

Result<protocol::Bytes> ProtocolClient::read_exact(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Sized up front and filled in place by recv; only a complete buffer is returned.
    protocol::Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::recv(fd_, bytes.data() + filled, count - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        // recv returning 0 means the peer closed in order; a peer that closes after 3 of 8 bytes
        // gives "connection closed after 3 of 8 bytes".
        if (got == 0) return fail("connection closed after " + std::to_string(filled) + " of " + std::to_string(count) + " bytes");
        if (errno != EAGAIN && errno != EINTR) return fail(errno_text("recv"));
        if (!wait_for(fd_, POLLIN, deadline)) return fail("recv: timed out");
    }
    return bytes;
}

Result<protocol::HandshakeResponse> ProtocolClient::read_response(bool with_codec, std::chrono::milliseconds timeout) {
    // The time-out applies to the header and then afresh to the rest, so the whole read may take
    // up to twice `timeout`.
    auto header = read_exact(protocol::kResponseHeaderLength, timeout);
    if (!header) return std::unexpected(header.error());
    // The total from response_length includes the header, so only the remainder is read next.
    const std::size_t total = protocol::response_length(std::span(*header).first<protocol::kResponseHeaderLength>(), with_codec);
    auto rest = read_exact(total - header->size(), timeout);
    if (!rest) return std::unexpected(rest.error());
    header->insert(header->end(), rest->begin(), rest->end());
    auto response = protocol::decode_response(*header, with_codec);
    if (!response) return fail("malformed handshake response");
    return *response;
}

Result<ProtocolClient::Frame> ProtocolClient::read_frame(std::chrono::milliseconds timeout) {
    auto header = read_exact(protocol::kFrameHeaderLength, timeout);
    if (!header) return std::unexpected(header.error());
    Frame frame{protocol::decode_frame_header(std::span(*header).first<protocol::kFrameHeaderLength>()), {}};
    // The body length comes from the decoded header; a length of zero reads nothing and gives an
    // empty body.
    auto body = read_exact(frame.header.body_length, timeout);
    if (!body) return std::unexpected(body.error());
    frame.body = std::move(*body);
    return frame;
}

Result<protocol::Bytes> ProtocolClient::read_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    protocol::Bytes bytes;
    // Reads in 4096-byte chunks until the peer closes; the total collected has no limit.
    std::uint8_t chunk[4096];
    while (true) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return bytes;  // closed (or reset)
        // The deadline is fixed on entry, so a peer that keeps sending still fails once the time
        // runs out.
        if (!wait_for(fd_, POLLIN, deadline)) return fail("still open after the time-out");
    }
}

}  // namespace lumenfold::testing
