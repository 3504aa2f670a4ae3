#include "daemon/transport/wifi/listener.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>

#include "common/log/log.h"
#include "daemon/core/periodic.h"
#include "daemon/core/runtime.h"
#include "daemon/transport/wifi/handshake.h"
#include "daemon/transport/wifi/peer.h"

namespace lumenfold::transport::wifi {
namespace {

constexpr std::chrono::milliseconds kAcceptErrorPause{500};

Result<asio::ip::tcp::acceptor> open_acceptor(const asio::any_io_executor& executor, const ListenAddress& address) {
    asio::error_code error;
    const auto ip = asio::ip::make_address(address.host, error);
    if (error) return fail(error.message());
    const asio::ip::tcp::endpoint endpoint(ip, address.port);
    asio::ip::tcp::acceptor acceptor(executor);
    acceptor.open(endpoint.protocol(), error);
    if (error) return fail(error.message());
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Dual stack: IPv4 clients arrive on the IPv6 socket as ::ffff:a.b.c.d.
    if (ip.is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    acceptor.bind(endpoint, error);
    if (error) return fail(error.message());
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail(error.message());
    return acceptor;
}

void report_escaped_failure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log::daemon().warn("Handshake task failed: {}", error.what());
    } catch (...) {
        log::daemon().warn("Handshake task failed");
    }
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::bind(const asio::any_io_executor& executor, const ListenAddress& address) {
    auto acceptor = open_acceptor(executor, address);
    if (!acceptor) {
        log::daemon().error("Failed to bind TCP server to {}: {}", address.text(), acceptor.error().message);
        return std::unexpected(acceptor.error());
    }
    log::daemon().info("LumenFold WiFi server listening on {}", address.text());
    return std::unique_ptr<Listener>(new Listener(std::move(*acceptor)));
}

Listener::Listener(asio::ip::tcp::acceptor acceptor)
    : acceptor_(std::move(acceptor)), requests_(std::make_shared<RequestQueue>(acceptor_.get_executor())) {}

Listener::~Listener() { requests_->close(); }

std::uint16_t Listener::port() const {
    asio::error_code error;
    return acceptor_.local_endpoint(error).port();
}

asio::awaitable<void> Listener::accept_loop() {
    while (true) {
        // Each connection gets its own strand: a slow client never holds up another.
        auto connection_executor = core::new_strand(acceptor_.get_executor());
        auto [error, socket] = co_await acceptor_.async_accept(connection_executor, asio::experimental::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted) co_return;  // the server is going away
        if (error) {
            log::daemon().warn("Accept error: {}", error.message());
            co_await core::pause(kAcceptErrorPause);
            continue;
        }
        asio::error_code peer_error;
        const auto peer = socket.remote_endpoint(peer_error);
        if (peer_error) continue;  // already gone again
        log::daemon().info("Android client connected: {}", describe_endpoint(peer));
        asio::error_code nodelay_error;
        socket.set_option(asio::ip::tcp::no_delay(true), nodelay_error);
        if (nodelay_error) log::daemon().warn("Failed to set TCP_NODELAY: {}", nodelay_error.message());
        asio::co_spawn(connection_executor, run_handshake(std::move(socket), is_usb_peer(peer.address()), requests_), report_escaped_failure);
    }
}

}  // namespace lumenfold::transport::wifi
