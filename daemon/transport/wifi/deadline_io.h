#pragma once
// Reads and writes on a client connection that give up at a deadline, so that a client that
// stops sending or stops reading never holds a task (or the server) for longer than that.
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"

namespace lumenfold::transport::wifi {

using SteadyTime = std::chrono::steady_clock::time_point;

// Exactly `buffer.size()` bytes before `deadline`, or the reason why not ("deadline has elapsed"
// for the deadline).
asio::awaitable<Result<void>> read_before(asio::ip::tcp::socket& socket, std::span<std::uint8_t> buffer, SteadyTime deadline);

// All of `bytes` within `limit`. asio::error::timed_out when the client did not take them in
// time; a write that ends with an error may have sent part of the bytes, so the connection can
// only be closed afterwards.
asio::awaitable<asio::error_code> write_within(asio::ip::tcp::socket& socket, asio::const_buffer bytes,
                                               std::chrono::steady_clock::duration limit);

// The writes of one long-lived connection, each within a limit, with nothing allocated per
// write once the first is done: one timer, made once, cancels a write the client does not take
// in time. Construct and use it on the executor (strand) that owns the socket's operations.
class TimedWriter {
public:
    TimedWriter(asio::ip::tcp::socket& socket, const asio::any_io_executor& executor);
    ~TimedWriter();
    TimedWriter(const TimedWriter&) = delete;
    TimedWriter& operator=(const TimedWriter&) = delete;

    // As write_within: asio::error::timed_out when the client did not take all of `bytes` in time.
    asio::awaitable<asio::error_code> write(asio::const_buffer bytes, std::chrono::steady_clock::duration limit);

private:
    // Shared with the timer's handler, which may run after the writer has gone.
    struct Watch {
        asio::ip::tcp::socket* socket = nullptr;
        std::uint64_t write = 0;  // the write the running timer guards
        bool expired = false;
    };
    std::shared_ptr<Watch> watch_;
    asio::steady_timer timer_;
};

}  // namespace lumenfold::transport::wifi
