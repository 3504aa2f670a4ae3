#pragma once
// The daemon's one network endpoint: a dual-stack TCP listener, its accept loop, and one
// handshake task per accepted connection feeding the request queue.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "daemon/transport/wifi/request_queue.h"

namespace lumenfold::transport::wifi {

inline constexpr std::uint16_t kServerPort = 7654;

struct ListenAddress {
    std::string host = "::";  // every IPv6 address and, IPv4-mapped, every IPv4 address
    std::uint16_t port = kServerPort;

    std::string text() const { return "[" + host + "]:" + std::to_string(port); }
};

class Listener {
public:
    // Binds and listens; logs the bind error or "LumenFold WiFi server listening on ...".
    static Result<std::unique_ptr<Listener>> bind(const asio::any_io_executor& executor, const ListenAddress& address = {});

    // Closes the request queue: requests that still wait for room are dropped with their connections.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const;  // the bound port, also when port 0 was asked for
    RequestQueue& requests() { return *requests_; }

    // Accepts until cancelled, starting one handshake task per connection. Must be the only
    // user of the listener while it runs.
    asio::awaitable<void> accept_loop();

private:
    explicit Listener(asio::ip::tcp::acceptor acceptor);

    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<RequestQueue> requests_;
};

}  // namespace lumenfold::transport::wifi
