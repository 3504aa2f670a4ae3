#pragma once
// The handshake task of one accepted connection: reads the client handshake with its time-outs,
// answers a probe, and queues the finished request for the streaming server.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

#include "daemon/transport/wifi/request_queue.h"

namespace lumenfold::transport::wifi {

// The first byte must arrive this long after the task starts; every later field gets its own
// limit for its one read (they do not add up to a total).
inline constexpr std::chrono::milliseconds kHandshakeByteDeadline{1500};
inline constexpr std::chrono::seconds kHandshakeFieldTimeout{3};
inline constexpr int kStreamSendBufferBytes = 262144;

asio::awaitable<void> run_handshake(asio::ip::tcp::socket socket, bool is_usb, std::shared_ptr<RequestQueue> requests);

}  // namespace lumenfold::transport::wifi
