/*
 * Sends one stream's video packets and keepalives over a TCP socket, with each write bounded by a
 * limit derived from the latency threshold. packet_step waits on the packet channel for up to the
 * keepalive interval. A timeout sends a keepalive and a closed channel ends the stream. A packet
 * goes through send_packet, which frames it with its length header and times the write.
 * note_write_time counts consecutive slow writes and, after enough of them, sends the congestion
 * warning once and calls the congestion callback.
 */
#include "daemon/transport/wifi/stream_writer.h"

#include <asio/buffer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>

#include "common/log/log.h"
#include "daemon/transport/wifi/deadline_io.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::transport::wifi {
namespace {

// Any threshold beyond a day means "never slow" (and keeps the arithmetic in range).
constexpr std::uint64_t kLongestLatencyThresholdMs = 86'400'000;

// Capping at one day keeps the multiplication in stream_write_limit within range.
std::chrono::milliseconds latency_threshold(std::uint64_t threshold_ms) {
    return std::chrono::milliseconds(std::min(threshold_ms, kLongestLatencyThresholdMs));
}

// The write was stopped because the server ends the stream (a take-over): nothing to report.
bool stopped_by_server(const asio::error_code& error) { return error == asio::error::operation_aborted; }

}  // namespace

std::chrono::milliseconds stream_write_limit(std::uint64_t latency_threshold_ms) {
    // Example: a 100 ms threshold gives 400 ms, which is raised to the 2000 ms minimum. A 1000 ms
    // threshold gives 4000 ms.
    return std::max(kMinimumWriteLimit, latency_threshold(latency_threshold_ms) * kWriteLimitPerLatencyThreshold);
}

StreamWriter::StreamWriter(asio::ip::tcp::socket& connection, std::uint64_t latency_threshold_ms,
                           std::function<void()> mark_congested, Clock& clock, std::chrono::milliseconds keepalive_interval)
    : connection_(connection),
      latency_threshold_ms_(latency_threshold_ms),
      write_limit_(stream_write_limit(latency_threshold_ms)),
      mark_congested_(std::move(mark_congested)),
      clock_(clock),
      keepalive_interval_(keepalive_interval) {
    // Reserved once, so packets up to this size reuse the buffer without reallocating.
    send_buffer_.reserve(kSendBufferCapacity);
}

asio::awaitable<asio::error_code> StreamWriter::write(asio::const_buffer bytes) {
    // The timed writer needs the coroutine's executor, which is only known once a write runs. It
    // is therefore built at the first write and reused after that.
    if (!timed_writer_) {
        const auto executor = co_await asio::this_coro::executor;
        timed_writer_.emplace(connection_, executor);
    }
    auto written = timed_writer_->write(bytes, write_limit_);
    const auto error = co_await std::move(written);
    if (error == asio::error::timed_out)
        log::daemon().warn("Client has not taken the stream for {}ms (it stopped reading); dropping it.", write_limit_.count());
    co_return error;
}

asio::awaitable<StreamStep> StreamWriter::packet_step(PacketChannel& packets) {
    // A waiter is tied to one channel. When the caller passes a different channel, the old waiter
    // is dropped and a new one is built for it.
    if (!waiter_ || waiter_->channel() != &packets) {
        const auto executor = co_await asio::this_coro::executor;
        waiter_.reset();
        waiter_.emplace(packets, executor);
    }
    auto receiving = packets.receive_for(keepalive_interval_, *waiter_);
    auto received = co_await std::move(receiving);
    if (received.outcome == PacketChannel::Outcome::timed_out) {
        const auto keepalive = protocol::encode_keepalive();
        // A failed keepalive ends the stream. Timeouts are already logged in write and aborts come
        // from the server, so only other errors are logged here.
        if (const auto error = co_await write(asio::buffer(keepalive)); error) {
            if (error != asio::error::timed_out && !stopped_by_server(error))
                log::daemon().warn("TCP write error (keepalive): {}", error.message());
            co_return StreamStep::end_stream;
        }
        co_return StreamStep::carry_on;
    }
    if (received.outcome == PacketChannel::Outcome::closed) {
        log::daemon().info("NAL channel closed, shutting down TCP stream handler.");
        co_return StreamStep::end_stream;
    }
    const StreamStep step = co_await send_packet(received.packet);
    // The packet goes back to the channel whether the write succeeded or not, so its storage can
    // be reused.
    packets.give_back(std::move(received.packet));
    co_return step;
}

asio::awaitable<StreamStep> StreamWriter::send_packet(const Packet& packet) {
    // The timing covers the whole write, including the wait for the client to take the bytes.
    const auto started = clock_.now();
    // Header and payload in one write, from one reused buffer.
    const auto header = protocol::video_packet_header(static_cast<std::uint32_t>(packet.size()));
    send_buffer_.clear();
    send_buffer_.insert(send_buffer_.end(), header.begin(), header.end());
    send_buffer_.insert(send_buffer_.end(), packet.begin(), packet.end());
    if (const auto error = co_await write(asio::buffer(send_buffer_)); error) {
        if (error != asio::error::timed_out && !stopped_by_server(error)) log::daemon().warn("TCP write error: {}", error.message());
        co_return StreamStep::end_stream;
    }
    // Only successful writes reach the slow-write count.
    co_return co_await note_write_time(clock_.now() - started);
}

asio::awaitable<StreamStep> StreamWriter::note_write_time(Clock::duration took) {
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    // Any write within the threshold resets the streak, so only consecutive slow writes count
    // toward the warning.
    if (took <= latency_threshold(latency_threshold_ms_)) {
        slow_writes_ = 0;
        co_return StreamStep::carry_on;
    }
    log::daemon().warn("TCP write is slow ({}ms), network might be congested.", took_ms.count());
    ++slow_writes_;
    // Once the warning has gone out, later slow writes only log. For example, the fifth slow write
    // in a row sends the warning and the sixth adds nothing.
    if (slow_writes_ < kSlowWritesBeforeWarning || warned_) co_return StreamStep::carry_on;
    log::daemon().info("Consecutive slow writes reached 5. Sending congestion warning to client...");
    const auto warning = protocol::encode_congestion_warning();
    if (const auto error = co_await write(asio::buffer(warning)); error) {
        // A warning cut off part-way would garble the stream: only a plain error keeps it going
        // (the warning is tried again at the next slow write).
        if (error == asio::error::timed_out || stopped_by_server(error)) co_return StreamStep::end_stream;
        log::daemon().warn("Failed to send congestion warning packet: {}", error.message());
        co_return StreamStep::carry_on;
    }
    // Set only after the warning was written, so mark_congested runs at most once per writer.
    warned_ = true;
    // The callback is optional; an empty one is skipped.
    if (mark_congested_) mark_congested_();
    co_return StreamStep::carry_on;
}

}  // namespace lumenfold::transport::wifi
