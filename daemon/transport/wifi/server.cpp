#include "daemon/transport/wifi/server.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "common/log/log.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace asio::experimental::awaitable_operators;

// Until sessions are served, each request is reported and its connection closed.
asio::awaitable<void> serve_requests(RequestQueue& requests) {
    while (auto request = co_await requests.receive()) {
        log::daemon().info("Connection handshake received: model='{}', client_wifi_ip='{}', max_size={}x{}, max_fps={}", request->model,
                           request->client_wifi_ip, request->max_width, request->max_height, request->max_fps);
        asio::error_code ignored;
        request->stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        request->stream.close(ignored);
    }
}

}  // namespace

asio::awaitable<void> start_wifi_server(ListenAddress address) {
    auto listener = Listener::bind(co_await asio::this_coro::executor, address);
    if (!listener) co_return;
    // The accept loop lives exactly as long as this server instance.
    co_await ((*listener)->accept_loop() || serve_requests((*listener)->requests()));
}

}  // namespace lumenfold::transport::wifi
