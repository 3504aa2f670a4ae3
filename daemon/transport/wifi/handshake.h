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
// limit for its one read.
inline constexpr std::chrono::milliseconds kHandshakeByteDeadline{1500};
inline constexpr std::chrono::seconds kHandshakeFieldTimeout{3};
inline constexpr int kStreamSendBufferBytes = 262144;

struct HandshakeLimits {
    // The handshake byte, from the connection's start, and each later field, from its request.
    std::chrono::milliseconds handshake_byte{kHandshakeByteDeadline};
    std::chrono::milliseconds field{kHandshakeFieldTimeout};
    // The whole handshake, on top of each field's own limit: a client trickling its fields just
    // inside their limits still cannot hold its connection for long.
    std::chrono::milliseconds total{5000};
    // A finished request waits at most this long for room in the request queue.
    std::chrono::milliseconds queue_wait{5000};
    // The probe answer: one byte into an empty send buffer.
    std::chrono::milliseconds probe_answer{2000};
};

asio::awaitable<void> run_handshake(asio::ip::tcp::socket socket, bool is_usb, std::shared_ptr<RequestQueue> requests,
                                    HandshakeLimits limits = {});

}  // namespace lumenfold::transport::wifi
