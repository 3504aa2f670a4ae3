#include "daemon/transport/wifi/stream_writer.h"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>

#include "common/log/log.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::transport::wifi {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

StreamWriter::StreamWriter(asio::ip::tcp::socket& connection, std::uint64_t latency_threshold_ms,
                           std::function<void()> mark_congested, Clock& clock)
    : connection_(connection), latency_threshold_ms_(latency_threshold_ms), mark_congested_(std::move(mark_congested)), clock_(clock) {
    send_buffer_.reserve(kSendBufferCapacity);
}

asio::awaitable<StreamStep> StreamWriter::packet_step(PacketChannel& packets) {
    auto received = co_await packets.receive_for(kKeepaliveInterval);
    if (received.outcome == PacketChannel::Outcome::timed_out) {
        const auto keepalive = protocol::encode_keepalive();
        auto [error, written] = co_await asio::async_write(connection_, asio::buffer(keepalive), kAsTuple);
        if (error) {
            log::daemon().warn("TCP write error (keepalive): {}", error.message());
            co_return StreamStep::end_stream;
        }
        co_return StreamStep::carry_on;
    }
    if (received.outcome == PacketChannel::Outcome::closed) {
        log::daemon().info("NAL channel closed, shutting down TCP stream handler.");
        co_return StreamStep::end_stream;
    }
    co_return co_await send_packet(received.packet);
}

asio::awaitable<StreamStep> StreamWriter::send_packet(const Packet& packet) {
    const auto started = clock_.now();
    // Header and payload in one write, from one reused buffer.
    const auto header = protocol::video_packet_header(static_cast<std::uint32_t>(packet.size()));
    send_buffer_.clear();
    send_buffer_.insert(send_buffer_.end(), header.begin(), header.end());
    send_buffer_.insert(send_buffer_.end(), packet.begin(), packet.end());
    auto [error, written] = co_await asio::async_write(connection_, asio::buffer(send_buffer_), kAsTuple);
    if (error) {
        log::daemon().warn("TCP write error: {}", error.message());
        co_return StreamStep::end_stream;
    }
    co_await note_write_time(clock_.now() - started);
    co_return StreamStep::carry_on;
}

asio::awaitable<void> StreamWriter::note_write_time(Clock::duration took) {
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    // Any threshold beyond a day means "never slow" (and keeps the conversion in range).
    const auto threshold = std::chrono::milliseconds(std::min<std::uint64_t>(latency_threshold_ms_, 86'400'000));
    if (took <= threshold) {
        slow_writes_ = 0;
        co_return;
    }
    log::daemon().warn("TCP write is slow ({}ms), network might be congested.", took_ms.count());
    ++slow_writes_;
    if (slow_writes_ < kSlowWritesBeforeWarning || warned_) co_return;
    log::daemon().info("Consecutive slow writes reached 5. Sending congestion warning to client...");
    const auto warning = protocol::encode_congestion_warning();
    auto [error, written] = co_await asio::async_write(connection_, asio::buffer(warning), kAsTuple);
    if (error) {
        // Tried again at the next slow write.
        log::daemon().warn("Failed to send congestion warning packet: {}", error.message());
        co_return;
    }
    warned_ = true;
    if (mark_congested_) mark_congested_();
}

}  // namespace lumenfold::transport::wifi
