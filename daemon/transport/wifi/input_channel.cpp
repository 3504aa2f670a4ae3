/*
 * Runs the input side of one streaming connection. RecordReader pulls fixed-size records off a
 * non-blocking socket, and handle_uinput_loop decodes each one into uinput touch or scroll events.
 * A preset request saves the recommended preset and ends the loop. Finger lifts are held back in a
 * PendingRelease so that a nearby contact that follows can cancel them. Each read gets a time
 * limit from time_to_next_deadline, so a held-back lift and the InputGuards' touchpad hold are
 * acted on even when no record arrives. The device is created before the input mapping is started
 * and the guards are made.
 */
#include "daemon/transport/wifi/input_channel.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "common/config/config.h"
#include "common/log/log.h"
#include "common/profiles/device_profiles.h"
#include "daemon/core/await_as_tuple.h"
#include "daemon/touch_mapping/touch_distance.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace asio::experimental::awaitable_operators;
using protocol::InputMessage;
using protocol::PresetRequest;
using protocol::ScrollInput;
using protocol::TouchInput;

// Returned by RecordReader::read when its limit passes before a full record has arrived; bytes
// already read stay in the reader.
struct TimedOut {};
// The connection ended or failed; reason holds the error text that the loop logs.
struct Closed {
    std::string reason;
};
using ReadOutcome = std::variant<protocol::InputRecordBytes, TimedOut, Closed>;

// Reads one record, keeping partial bytes across a time-out: only readiness is waited for with a
// limit, so a time-out never loses bytes that already arrived. The limit is a length of the
// channel's clock; the timer sleeps that long and the caller looks at the clock again.
class RecordReader {
public:
    // Switches the socket to non-blocking so read_some reports would_block instead of stalling the
    // thread; a failure to switch is ignored.
    explicit RecordReader(asio::ip::tcp::socket& connection) : connection_(connection) {
        asio::error_code ignored;
        connection_.non_blocking(true, ignored);
    }

    // A limit of nullopt waits for data without end. A limit of zero or below still takes every
    // byte already readable, because the timer is only started after read_some reports
    // would_block.
    asio::awaitable<ReadOutcome> read(std::optional<Clock::duration> limit) {
        while (filled_ < record_.size()) {
            asio::error_code error;
            const std::size_t got = connection_.read_some(asio::buffer(record_.data() + filled_, record_.size() - filled_), error);
            // A read of zero bytes with no error is treated as end of stream and reported with
            // asio's eof message.
            if (!error && got == 0) co_return Closed{asio::error::make_error_code(asio::error::eof).message()};
            if (!error) {
                filled_ += got;
                continue;
            }
            // would_block and try_again only mean that no bytes are there yet; any other error
            // ends the connection.
            if (error != asio::error::would_block && error != asio::error::try_again) co_return Closed{error.message()};
            if (!limit) {
                auto [wait_error] = co_await connection_.async_wait(asio::socket_base::wait_read, core::await_as_tuple);
                if (wait_error) co_return Closed{wait_error.message()};
                continue;
            }
            // A negative limit, such as a held-back lift already 10 ms overdue, is clamped to a
            // zero-length timer. The || operator cancels whichever wait loses.
            asio::steady_timer timer(co_await asio::this_coro::executor, std::max(*limit, Clock::duration::zero()));
            auto first = co_await (connection_.async_wait(asio::socket_base::wait_read, core::await_as_tuple) ||
                                   timer.async_wait(core::await_as_tuple));
            // Index 1 is the timer. The time-out returns with filled_ unchanged, so the next call
            // carries on with the same record.
            if (first.index() == 1) co_return TimedOut{};
            if (auto [wait_error] = std::get<0>(first); wait_error) co_return Closed{wait_error.message()};
        }
        // Reset before returning so the next call starts a fresh record.
        filled_ = 0;
        co_return record_;
    }

private:
    asio::ip::tcp::socket& connection_;
    protocol::InputRecordBytes record_{};
    std::size_t filled_ = 0;
};

// The preset request: stores the recommendation for the client's stored entry, if it has one.
void store_recommended_preset(const std::filesystem::path& config_file, const std::string& model) {
    log::daemon().info("Received recommended preset request from client device '{}'", model);
    // The settings file is loaded fresh, so only the four recommended fields change and the rest
    // of it is written back as read.
    config::Config settings = config::load_config_from(config_file);
    auto* device = config::find_device(settings, model);
    // With no entry for this model nothing is saved, yet the caller still ends the connection.
    if (!device) return;
    const auto recommended = profiles::get_recommendation(*device);
    log::daemon().info("Applying recommendation for device '{}': {}x{} @ {}Hz (scale: {:.2f})", model, recommended.width, recommended.height,
                       recommended.fps, recommended.scale);
    device->width = recommended.width;
    device->height = recommended.height;
    device->fps = recommended.fps;
    device->display_scale = recommended.scale;
    // A save failure is only logged; the connection is ended either way.
    if (auto saved = config::save_config_to(settings, config_file); !saved)
        log::daemon().error("Failed to save config: {}", saved.error().message);
    else
        log::daemon().info("Saved new preset recommendation; breaking connection loop to trigger instant session recreation.");
}

// A lift that waits to see whether the touch goes on.
struct PendingRelease {
    TouchInput touch;
    // Recomputed after every record in the loop, so in effect it lies 150 ms after the latest
    // record, not after the lift itself.
    Clock::time_point deadline;
};

// Example: with the 4,000,000 limit (2000 units), a lift at (100, 100) and a contact at (2200,
// 100) give a squared distance of 4,410,000, so they count as separate touches.
bool far_apart(const TouchInput& a, const TouchInput& b) {
    return touch_mapping::squared_distance_exceeds(a.x, a.y, b.x, b.y, kSameTouchDistanceSquared);
}

// Sends the lift at the held-back point with its eraser, stylus and pressure values.
Result<void> emit_release(uinput::UinputDevice& device, const TouchInput& release) {
    return device.send_touch(false, release.x, release.y, release.eraser, release.stylus, release.pressure);
}

// The read waits at most until the held-back lift is due or the touchpads are to be let go.
std::optional<Clock::duration> time_to_next_deadline(const std::optional<PendingRelease>& pending, InputGuards& guards,
                                                     const Clock& clock) {
    // Example: a lift due in 40 ms and touchpads due for release in 900 ms give 40 ms. With
    // neither, the result is nullopt and the read waits without limit. The value is negative when
    // the lift is already overdue.
    std::optional<Clock::duration> limit;
    if (pending) limit = pending->deadline - clock.now();
    if (const auto left = guards.time_until_release(); left && (!limit || *left < *limit)) limit = *left;
    return limit;
}

}  // namespace

asio::awaitable<void> handle_uinput_loop(asio::ip::tcp::socket connection, InputChannelClient client,
                                         InputChannelEnvironment environment) {
    // Sized from the session and the client's touch area; without a device the loop ends before
    // any record is read.
    auto device = environment.create_device(client.width, client.height, client.max_width, client.max_height);
    if (!device) {
        log::daemon().error("Failed to create uinput device: {}", device.error().message);
        co_return;
    }
    environment.start_input_mapping();
    // The guards live as long as the loop, which only calls contact, time_until_release and
    // release_if_idle on them.
    const auto guards = environment.create_guards();
    std::optional<PendingRelease> pending;
    RecordReader reader(connection);
    const Clock& clock = *environment.clock;

    while (true) {
        // The limit is recomputed on each pass, because a record or the guards may have moved
        // either deadline.
        auto outcome = co_await reader.read(time_to_next_deadline(pending, *guards, clock));
        if (std::holds_alternative<TimedOut>(outcome)) {
            // A time-out may come from the touchpad hold rather than the lift, so the lift's own
            // deadline is checked before it is sent.
            if (pending && clock.now() >= pending->deadline) {
                if (auto sent = emit_release(*device, pending->touch); !sent)
                    log::daemon().warn("Failed to inject touch event: {}", sent.error().message);
                pending.reset();
            }
            // Called on every time-out; the guards decide whether the hold has run out.
            guards->release_if_idle();
            continue;
        }
        if (auto* closed = std::get_if<Closed>(&outcome)) {
            log::daemon().info("Uinput loop connection closed or read error: {}", closed->reason);
            co_return;
        }
        const InputMessage message = protocol::decode_input(std::get<protocol::InputRecordBytes>(outcome));

        if (const auto* scroll = std::get_if<ScrollInput>(&message)) {
            log::daemon().debug("Received scroll event: h={}, v={}", scroll->horizontal, scroll->vertical);
            if (auto sent = device->send_scroll(scroll->horizontal, scroll->vertical); !sent)
                log::daemon().warn("Failed to inject scroll event: {}", sent.error().message);
        } else if (std::holds_alternative<PresetRequest>(message)) {
            store_recommended_preset(environment.config_file(), client.model);
            // The loop ends whether or not a preset was stored, closing this read half so the
            // client reconnects.
            co_return;
        } else {
            const auto& touch = std::get<TouchInput>(message);
            if (touch.contact) {
                // Every contact renews the touchpad hold.
                guards->contact();
                // A nearby contact right after a lift continues the touch: the lift is never sent.
                if (pending && far_apart(pending->touch, touch)) (void)emit_release(*device, pending->touch);
                pending.reset();
                if (auto sent = device->send_touch(true, touch.x, touch.y, touch.eraser, touch.stylus, touch.pressure); !sent)
                    log::daemon().warn("Failed to inject touch event: {}", sent.error().message);
            } else {
                // A second lift while one is held back sends the older one at once; only the
                // newest lift waits.
                if (pending) (void)emit_release(*device, pending->touch);
                pending = PendingRelease{touch, clock.now() + kReleaseDebounce};
            }
        }
        // The time limit of a held-back lift counts from the end of handling the last record.
        if (pending) pending->deadline = clock.now() + kReleaseDebounce;
    }
}

}  // namespace lumenfold::transport::wifi
