/*
 * A HandshakeParser says which field comes next and how many bytes it needs, and each piece is
 * read before the earlier of that field's deadline and the whole handshake's limit. A probe gets a
 * one-byte answer and the connection ends. An unknown byte, an oversized length or a failed
 * required read ends the connection with a log line. A missing optional trailer still completes
 * the handshake. The finished values are cleaned and clamped into a ClientRequest, which is queued
 * for the server.
 */
#include "daemon/transport/wifi/handshake.h"

#include <array>
#include <span>
#include <string>

#include "common/geometry/frame_size.h"
#include "common/log/log.h"
#include "common/result.h"
#include "common/text/text.h"
#include "daemon/transport/wifi/deadline_io.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::transport::wifi {
namespace {

using Clock = std::chrono::steady_clock;

// Chooses the warning by the field that could not be read.
void log_read_failure(protocol::HandshakeField field, const std::string& reason) {
    using protocol::HandshakeField;
    auto& log = log::daemon();
    switch (field) {
        case HandshakeField::handshake_byte:
            return log.warn("[HANDSHAKE DEBUG] Timeout or error reading handshake byte from client: {}", reason);
        case HandshakeField::prefix:
            return log.warn("Timeout or failure reading client handshake prefix: {}", reason);
        case HandshakeField::model:
            return log.warn("Timeout or failure reading model name: {}", reason);
        case HandshakeField::ip_length:
            return log.warn("Timeout or failure reading client IP length prefix: {}", reason);
        case HandshakeField::ip:
            return log.warn("Timeout or failure reading client IP: {}", reason);
        case HandshakeField::trailer_length:
        case HandshakeField::trailer:
        case HandshakeField::finished:
            return;  // the trailing field is optional: no message
    }
}

// Byte 2: one byte 0x03, then the connection closes without reading anything more.
asio::awaitable<void> answer_probe(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
    // The answer is sent within its own limit, and a failed or timed-out write is ignored, since
    // the connection ends either way.
    const std::array<std::uint8_t, 1> answer{protocol::kProbeAnswer};
    co_await write_within(socket, asio::buffer(answer), limit);
    asio::error_code ignored;
    // Shutting down the send side marks the end of the answer; the socket closes when the task's
    // by-value socket is destroyed.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// The deadline of the next read, and whether it is the limit of the whole handshake.
struct ReadDeadline {
    Clock::time_point when;
    bool is_total_limit = false;
};

// Only the handshake byte counts from the connection's start; later fields count from now. With
// the defaults, a field requested 4200 ms in would get 7200 ms, but the 5000 ms total is earlier,
// so it wins with is_total_limit set.
ReadDeadline next_read_deadline(protocol::HandshakeField field, Clock::time_point started, const HandshakeLimits& limits) {
    const auto own = field == protocol::HandshakeField::handshake_byte ? started + limits.handshake_byte : Clock::now() + limits.field;
    const auto total = started + limits.total;
    return total < own ? ReadDeadline{total, true} : ReadDeadline{own, false};
}

}  // namespace

asio::awaitable<void> run_handshake(asio::ip::tcp::socket socket, bool is_usb, std::shared_ptr<RequestQueue> requests,
                                    HandshakeLimits limits) {
    using protocol::HandshakeField;
    using protocol::HandshakeOutcome;
    const auto started = Clock::now();
    protocol::HandshakeParser parser;
    // The parser never asks for more than the largest capped field.
    std::array<std::uint8_t, protocol::kMaxTrailerLength> buffer;

    while (!parser.finished()) {
        const HandshakeField field = parser.field();
        const auto deadline = next_read_deadline(field, started, limits);
        // read_before fills this span completely or fails, so feed always gets the whole piece the
        // parser asked for.
        const auto piece = std::span(buffer).first(parser.bytes_needed());
        const auto read = co_await read_before(socket, piece, deadline.when);
        if (!read) {
            // Any failure while reading the optional trailer, a timeout included, ends the
            // handshake successfully without it.
            if (parser.in_optional_trailer()) {
                parser.end_without_trailer();
                break;
            }
            // The total limit is named only when it governed this read and has really passed;
            // otherwise the read's own error is logged.
            const bool total_passed = deadline.is_total_limit && Clock::now() >= deadline.when;
            log_read_failure(field, total_passed ? "the handshake took longer than " + std::to_string(limits.total.count()) + "ms"
                                                 : read.error().message);
            co_return;
        }
        parser.feed(piece);

        if (field == HandshakeField::handshake_byte) {
            log::daemon().info("[HANDSHAKE DEBUG] byte=0x{:02x}", piece[0]);
            // The outcome is checked only after feeding, because the parser decides it from the
            // byte just read.
            if (parser.outcome() == HandshakeOutcome::probe) {
                co_await answer_probe(socket, limits.probe_answer);
                co_return;
            }
            if (parser.outcome() == HandshakeOutcome::unknown_handshake_byte) {
                log::daemon().warn("Unknown handshake byte from client: {}", piece[0]);
                co_return;
            }
            asio::error_code ignored;  // a smaller send buffer only costs throughput
            // The larger send buffer is set only once the byte shows a real session, never for a
            // probe.
            socket.set_option(asio::socket_base::send_buffer_size(kStreamSendBufferBytes), ignored);
        }
        // These outcomes are checked after every field, so a too-long length ends the handshake
        // before any further read.
        if (parser.outcome() == HandshakeOutcome::model_name_too_long) {
            log::daemon().warn("Impossibly long model name length: {}", parser.offending_value());
            co_return;
        }
        if (parser.outcome() == HandshakeOutcome::ip_too_long) {
            log::daemon().warn("Impossibly long IP length: {}", parser.offending_value());
            co_return;
        }
    }

    // The peer's values are bounded here, before anything logs, saves or sizes by them.
    const auto& handshake = parser.handshake();
    // Width and height are clamped to a frame side and the texts lose control characters, while
    // max_fps goes in as read.
    ClientRequest request{.stream = std::move(socket),
                          .model = text::strip_control_characters(handshake.model),
                          .client_wifi_ip = text::strip_control_characters(handshake.client_wifi_ip),
                          .max_width = geometry::clamp_frame_side(handshake.max_width),
                          .max_height = geometry::clamp_frame_side(handshake.max_height),
                          .max_fps = handshake.max_fps,
                          .is_usb = is_usb,
                          .codec_negotiation = handshake.codec_negotiation};
    // Waits while the queue is full, for a while; a request that is not queued is dropped, which
    // closes its connection.
    if (co_await requests->send(std::move(request), limits.queue_wait) == RequestQueue::SendOutcome::timed_out)
        log::daemon().warn("The server took no new connection for {}ms; closing a waiting client connection.", limits.queue_wait.count());
}

}  // namespace lumenfold::transport::wifi
