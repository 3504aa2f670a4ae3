/*
 * Opens the daemon's listening socket and accepts connections on it. Each accepted socket goes to
 * run_handshake as a coroutine on its own strand. Listener::bind builds the acceptor through
 * open_acceptor and only then constructs the Listener; accept_loop runs after that until the
 * acceptor is cancelled. Before a task starts, HandshakeAdmission must admit the peer's address,
 * and the socket gets TCP_NODELAY plus keepalive and user-timeout options. The admission ticket
 * rides in the task's completion handler. The request queue is shared with the handshake tasks and
 * is closed when the Listener is destroyed.
 */
#include "daemon/transport/wifi/listener.h"

#include <asio/ip/v6_only.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <tuple>

#include "common/log/log.h"
#include "daemon/core/await_as_tuple.h"
#include "daemon/core/blocking_jobs.h"
#include "daemon/core/periodic.h"
#include "daemon/core/runtime.h"
#include "daemon/transport/wifi/handshake.h"
#include "daemon/transport/wifi/peer.h"

namespace lumenfold::transport::wifi {
namespace {

// The pause after a failed accept, for example when descriptors run out, keeps the loop from
// spinning on a repeating error.
constexpr std::chrono::milliseconds kAcceptErrorPause{500};
// A peer that acknowledges nothing for this long (gone, or a sleeping tablet with its window
// closed) has its connection closed by the kernel; keepalive probes find a silent one.
constexpr std::chrono::milliseconds kUnacknowledgedDataLimit{5000};
// With these values, probes start after 3 s without traffic and repeat every second.
constexpr std::chrono::seconds kKeepaliveIdle{3};
constexpr std::chrono::seconds kKeepaliveInterval{1};

// Any failure returns the error text. A host that is not a literal IP address fails in
// make_address, since no name lookup is done.
Result<asio::ip::tcp::acceptor> open_acceptor(const asio::any_io_executor& executor, const ListenAddress& address) {
    asio::error_code error;
    const auto ip = asio::ip::make_address(address.host, error);
    if (error) return fail(error.message());
    const asio::ip::tcp::endpoint endpoint(ip, address.port);
    asio::ip::tcp::acceptor acceptor(executor);
    acceptor.open(endpoint.protocol(), error);
    if (error) return fail(error.message());
    // Lets a restarted daemon bind the port again while old connections are still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Dual stack: IPv4 clients arrive on the IPv6 socket as ::ffff:a.b.c.d.
    if (ip.is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    acceptor.bind(endpoint, error);
    if (error) return fail(error.message());
    // max_listen_connections asks for the system's largest backlog.
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail(error.message());
    return acceptor;
}

Result<void> set_tcp_option(asio::ip::tcp::socket& socket, int level, int name, int value) {
    // These options are set on the native descriptor. errno is read right after the failed call,
    // before anything else can change it.
    if (::setsockopt(socket.native_handle(), level, name, &value, sizeof value) == 0) return {};
    return fail(std::error_code(errno, std::generic_category()).message());
}

// Keepalive probes and a limit on unacknowledged data, so that a dead or stalled peer does not
// hold its connection for the kernel's default of many minutes.
Result<void> enable_dead_peer_detection(asio::ip::tcp::socket& socket) {
    using Option = std::tuple<int, int, int>;  // level, name, value
    // Options are set in this order, and the first failure stops the rest; a later option such as
    // TCP_USER_TIMEOUT failing still leaves keepalive on.
    for (const auto& [level, name, value] : {Option{SOL_SOCKET, SO_KEEPALIVE, 1},
                                             Option{IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(kKeepaliveIdle.count())},
                                             Option{IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(kKeepaliveInterval.count())},
                                             Option{IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedDataLimit.count())}}) {
        if (auto set = set_tcp_option(socket, level, name, value); !set) return set;
    }
    return {};
}

// A null pointer means the task finished normally. The exception is rethrown only so that
// describe_current_exception can read it inside a catch block.
void report_escaped_failure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        log::daemon().warn("Handshake task failed: {}", core::describe_current_exception());
    }
}

// too_many is the overall limit; the other refusal is the per-address one. Each message shows the
// limit that was hit.
void log_refusal(HandshakeAdmission::Refusal refusal, const std::string& peer, const IntakeLimits& limits) {
    if (refusal == HandshakeAdmission::Refusal::too_many)
        log::daemon().warn("Closing connection from {}: {} handshakes are already in progress.", peer, limits.handshakes_in_flight);
    else
        log::daemon().warn("Closing connection from {}: {} handshakes from this address are already in progress.", peer,
                           limits.handshakes_per_source);
}

}  // namespace

// The constructor is private, so bind is the only way to get a Listener, and only with an acceptor
// that is already listening.
Result<std::unique_ptr<Listener>> Listener::bind(const asio::any_io_executor& executor, const ListenAddress& address,
                                                 const IntakeLimits& limits) {
    auto acceptor = open_acceptor(executor, address);
    if (!acceptor) {
        log::daemon().error("Failed to bind TCP server to {}: {}", address.text(), acceptor.error().message);
        return std::unexpected(acceptor.error());
    }
    log::daemon().info("LumenFold WiFi server listening on {}", address.text());
    return std::unique_ptr<Listener>(new Listener(std::move(*acceptor), limits));
}

// requests_ is built from acceptor_'s executor, so acceptor_ must stay declared before requests_.
Listener::Listener(asio::ip::tcp::acceptor acceptor, const IntakeLimits& limits)
    : acceptor_(std::move(acceptor)),
      requests_(std::make_shared<RequestQueue>(acceptor_.get_executor())),
      admission_(limits.handshakes_in_flight, limits.handshakes_per_source),
      limits_(limits) {}

// Tasks that still hold the shared queue find it closed.
Listener::~Listener() { requests_->close(); }

std::uint16_t Listener::port() const {
    asio::error_code error;
    // On error, local_endpoint gives a default endpoint, so the result is 0.
    return acceptor_.local_endpoint(error).port();
}

// Runs until the acceptor is closed or cancelled; other accept errors are logged and retried after
// the pause.
asio::awaitable<void> Listener::accept_loop() {
    while (true) {
        // Each connection gets its own strand: a slow client never holds up another.
        auto connection_executor = core::new_strand(acceptor_.get_executor());
        // The accepted socket is bound to the new strand, so all the handshake does on it runs
        // there.
        auto [error, socket] = co_await acceptor_.async_accept(connection_executor, core::await_as_tuple);
        if (error == asio::error::operation_aborted) co_return;  // the server is going away
        if (error) {
            log::daemon().warn("Accept error: {}", error.message());
            co_await core::pause(kAcceptErrorPause);
            continue;
        }
        asio::error_code peer_error;
        const auto peer = socket.remote_endpoint(peer_error);
        // remote_endpoint fails once the peer has reset; no admission place is taken for such a
        // socket.
        if (peer_error) continue;  // already gone again
        log::daemon().info("Android client connected: {}", describe_endpoint(peer));
        // Keyed by the peer's address. On success, admitted holds a ticket that keeps the place
        // taken; on failure, it holds the refusal kind.
        auto admitted = admission_.admit(peer.address());
        if (!admitted) {
            log_refusal(admitted.error(), describe_endpoint(peer), limits_);
            continue;  // the socket closes here
        }
        asio::error_code nodelay_error;
        // Nagle is turned off so small records leave at once. A failure is only logged, and the
        // connection is still served.
        socket.set_option(asio::ip::tcp::no_delay(true), nodelay_error);
        if (nodelay_error) log::daemon().warn("Failed to set TCP_NODELAY: {}", nodelay_error.message());
        if (auto detection = enable_dead_peer_detection(socket); !detection)
            log::daemon().warn("Failed to set TCP keepalive and user timeout: {}", detection.error().message);
        // The ticket lives in the completion handler: the place is given back once the task and
        // its connection are gone.
        asio::co_spawn(connection_executor, run_handshake(std::move(socket), is_usb_peer(peer.address()), requests_, limits_.handshake),
                       [ticket = std::move(*admitted)](std::exception_ptr failure) { report_escaped_failure(failure); });
    }
}

}  // namespace lumenfold::transport::wifi
