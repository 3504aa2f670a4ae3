#pragma once
// The daemon's one network endpoint: a dual-stack TCP listener, its accept loop, and one
// handshake task per accepted connection feeding the request queue.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "daemon/transport/wifi/handshake.h"
#include "daemon/transport/wifi/handshake_admission.h"
#include "daemon/transport/wifi/request_queue.h"

namespace lumenfold::transport::wifi {

inline constexpr std::uint16_t kServerPort = 7654;

// What one connection may hold before the server takes it.
struct IntakeLimits {
    std::size_t handshakes_in_flight = kMaxHandshakesInFlight;
    std::size_t handshakes_per_source = kMaxHandshakesPerSource;
    HandshakeLimits handshake;
};

struct ListenAddress {
    std::string host = "::";  // every IPv6 address and, IPv4-mapped, every IPv4 address
    std::uint16_t port = kServerPort;

    std::string text() const { return "[" + host + "]:" + std::to_string(port); }
};

class Listener {
public:
    // Binds and listens; logs the bind error or "LumenFold WiFi server listening on ...".
    static Result<std::unique_ptr<Listener>> bind(const asio::any_io_executor& executor, const ListenAddress& address = {},
                                                  const IntakeLimits& limits = {});

    // Closes the request queue: requests that still wait for room are dropped with their connections.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const;  // the bound port, also when port 0 was asked for
    RequestQueue& requests() { return *requests_; }

    // Accepts until cancelled, starting one handshake task per connection (a connection beyond
    // the handshake limits is closed at once). Must be the only user of the listener while it runs.
    asio::awaitable<void> accept_loop();

    std::size_t handshakes_in_flight() const { return admission_.in_flight(); }

private:
    Listener(asio::ip::tcp::acceptor acceptor, const IntakeLimits& limits);

    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<RequestQueue> requests_;
    HandshakeAdmission admission_;
    IntakeLimits limits_;
};

}  // namespace lumenfold::transport::wifi
