#pragma once
// The sending side of a streaming connection: forwards encoded packets with their length
// header, sends a keepalive when no packet comes for 50 ms, and notices a congested network
// (five slow writes in a row) to warn the client once per connection. A client that does not
// take a write within the write limit (a tablet gone to sleep with its window closed) is
// dropped, so the server never waits on it.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/time/clock.h"
#include "daemon/transport/wifi/deadline_io.h"
#include "daemon/transport/wifi/packet_channel.h"

namespace lumenfold::transport::wifi {

inline constexpr std::chrono::milliseconds kKeepaliveInterval{50};
inline constexpr std::uint32_t kSlowWritesBeforeWarning = 5;
inline constexpr std::size_t kSendBufferCapacity = 128 * 1024;
inline constexpr std::chrono::milliseconds kMinimumWriteLimit{2000};
inline constexpr int kWriteLimitPerLatencyThreshold = 4;

// How long one write may wait for the client: four times the latency threshold, at least 2 s.
std::chrono::milliseconds stream_write_limit(std::uint64_t latency_threshold_ms);

enum class StreamStep { carry_on, end_stream };

class StreamWriter {
public:
    // `mark_congested` records the congestion on the client's device entry (once the warning
    // reached the client). `clock` times the writes; a keepalive follows `keepalive_interval`
    // without a packet.
    StreamWriter(asio::ip::tcp::socket& connection, std::uint64_t latency_threshold_ms, std::function<void()> mark_congested,
                 Clock& clock = real_clock(), std::chrono::milliseconds keepalive_interval = kKeepaliveInterval);

    // One packet, or a keepalive after the keepalive interval (50 ms) without one.
    asio::awaitable<StreamStep> packet_step(PacketChannel& packets);

    std::uint32_t slow_writes() const { return slow_writes_; }
    bool congestion_warned() const { return warned_; }
    std::chrono::milliseconds write_limit() const { return write_limit_; }

private:
    asio::awaitable<StreamStep> send_packet(const Packet& packet);
    asio::awaitable<StreamStep> note_write_time(Clock::duration took);
    // One write within the write limit. A client that did not take it in time is logged here
    // (asio::error::timed_out); other errors are the caller's to report.
    asio::awaitable<asio::error_code> write(asio::const_buffer bytes);

    asio::ip::tcp::socket& connection_;
    std::optional<TimedWriter> timed_writer_;  // made at the first write, on the writing strand
    std::uint64_t latency_threshold_ms_;
    std::chrono::milliseconds write_limit_;
    std::function<void()> mark_congested_;
    Clock& clock_;
    std::chrono::milliseconds keepalive_interval_;
    std::vector<std::uint8_t> send_buffer_;
    std::optional<PacketWaiter> waiter_;  // made at the first wait, on the writing strand
    std::uint32_t slow_writes_ = 0;
    bool warned_ = false;
};

}  // namespace lumenfold::transport::wifi
