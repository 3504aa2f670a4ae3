#pragma once
// Reads and writes on a client connection that give up at a deadline, so that a client that
// stops sending or stops reading never holds a task (or the server) for longer than that.
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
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

}  // namespace lumenfold::transport::wifi
