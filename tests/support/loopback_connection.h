#pragma once
// An asio runtime on a background thread and loopback connections into it, for tests of code
// that owns one side of a client connection.
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/protocol_client.h"

namespace lumenfold::testing {

// Whether a socket can be bound to the IPv6 loopback address ::1 (machines and containers without
// IPv6 have none); tests of IPv6 listening skip without it.
bool ipv6_loopback_available();

// Runs an io_context on one thread until destroyed.
class IoThread {
public:
    IoThread();
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    asio::io_context& context() { return context_; }
    asio::strand<asio::io_context::executor_type> strand() { return asio::make_strand(context_); }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::thread thread_;
};

struct LoopbackConnection {
    asio::ip::tcp::socket daemon_side;  // bound to the given executor
    ProtocolClient client;
};

// A connection over 127.0.0.1 between a blocking test client and an asio socket; the client's
// SO_RCVBUF is set to `client_receive_buffer` when given.
LoopbackConnection connect_loopback(const asio::any_io_executor& executor, std::optional<int> client_receive_buffer = std::nullopt);

// Polls `condition` every 5 ms until it holds or `limit` passes; returns its last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace lumenfold::testing
