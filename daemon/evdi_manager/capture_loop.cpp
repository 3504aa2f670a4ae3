#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "common/geometry/frame_size.h"
#include "common/log/log.h"
#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/evdi_manager.h"
#include "daemon/evdi_manager/frame_conversion.h"
#include "daemon/evdi_manager/pixel_format.h"
#include "daemon/touch_mapping/input_state.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;
using Duration = Clock::duration;

constexpr Duration kModeSetTimeout = 15s;
constexpr Duration kStopCheckInterval = 50ms;
constexpr Duration kSlowUpdateTimeout = 100ms;  // before the first update, and for a static desktop
constexpr Duration kFastUpdateTimeout = 33ms;
constexpr unsigned kFailuresBeforeSlowing = 10;
constexpr Duration kStaticResendInterval = 200ms;
constexpr int kDamageRectCapacity = 16;

enum class UpdateResult { success, timeout, channel_closed, grab_failed, unregistered_buffer, stopped };

std::string describe(UpdateResult result) {
    switch (result) {
        case UpdateResult::timeout: return "AwaitUpdate(Timeout)";
        case UpdateResult::channel_closed: return "AwaitUpdate(ChannelClosed)";
        case UpdateResult::grab_failed: return "GrabFailed";
        case UpdateResult::unregistered_buffer: return "UnregisteredBuffer";
        case UpdateResult::success: return "Success";
        case UpdateResult::stopped: return "Stopped";
    }
    return "Unknown";
}

bool stop_requested(const StopFlag& stop) { return stop && stop->load(); }

// Whether the desktop shows the virtual output. The kernel reports a switched-off output as a
// DPMS or CRTC state other than on (DRM_MODE_DPMS_ON, 0); a mode is only ever set on an output
// that is on. While it is off nothing on it changes, so nothing is sent again.
class OutputPower {
public:
    static constexpr int kDpmsOn = 0;

    explicit OutputPower(const std::function<void()>& switched_off) : switched_off_(switched_off) {}

    void note(const DisplayEvent& event) {
        switch (event.kind) {
            case DisplayEvent::Kind::dpms:
            case DisplayEvent::Kind::crtc_state: set(event.value == kDpmsOn); break;
            case DisplayEvent::Kind::mode_changed: set(true); break;
            default: break;
        }
    }
    bool on() const { return on_; }

private:
    void set(bool on) {
        if (on == on_) return;
        on_ = on;
        if (on)
            log::daemon().info("The desktop switched the virtual output on again: frames are sent.");
        else
            log::daemon().info("The desktop switched the virtual output off: no frames are sent until it is on again.");
        if (!on && switched_off_) switched_off_();
    }
    const std::function<void()>& switched_off_;
    bool on_ = true;
};

// The connected device for one session; releases it in libevdi's order whichever way the
// session ends.
class ConnectedDisplay {
public:
    explicit ConnectedDisplay(std::unique_ptr<DisplayHandle> handle) : handle_(std::move(handle)) {}
    ConnectedDisplay(const ConnectedDisplay&) = delete;
    ConnectedDisplay& operator=(const ConnectedDisplay&) = delete;
    ~ConnectedDisplay() { release(); }

    DisplayHandle& handle() { return *handle_; }

    void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) {
        handle_->connect(edid, pixel_area_limit);
        connected_ = true;
    }
    bool start_events() { return events_started_ = handle_->start_events(); }

    void register_buffer(const BufferDescriptor& buffer) {
        handle_->register_buffer(buffer);
        buffer_ids_.push_back(buffer.id);
    }
    bool is_registered(int buffer_id) const { return std::ranges::find(buffer_ids_, buffer_id) != buffer_ids_.end(); }

    void release() {
        if (!handle_) return;
        for (const int id : buffer_ids_) handle_->unregister_buffer(id);
        if (events_started_) handle_->stop_events();
        if (connected_) handle_->disconnect();
        handle_.reset();  // evdi_close
        buffer_ids_.clear();
    }

private:
    std::unique_ptr<DisplayHandle> handle_;
    bool connected_ = false;
    bool events_started_ = false;
    std::vector<int> buffer_ids_;
};

enum class ModeWaitEnd { mode, stopped, timeout, closed };

// Waits for the compositor's first mode, looking at the stop flag at least every 50 ms.
ModeWaitEnd wait_for_mode(DisplayHandle& handle, Clock& clock, const StopFlag& stop, DisplayMode& mode) {
    const auto deadline = clock.now() + kModeSetTimeout;
    while (true) {
        if (stop_requested(stop)) return ModeWaitEnd::stopped;
        const auto now = clock.now();
        if (now >= deadline) return ModeWaitEnd::timeout;
        DisplayEvent event;
        switch (handle.next_event(std::min<Duration>(kStopCheckInterval, deadline - now), event)) {
            case EventWait::closed: return ModeWaitEnd::closed;
            case EventWait::timeout: break;
            case EventWait::event:
                if (event.kind == DisplayEvent::Kind::mode_changed) {
                    mode = event.mode;
                    return ModeWaitEnd::mode;
                }
                break;
        }
    }
}

// One update request: ask libevdi, wait for its update-ready notice when the update is not ready
// yet, then grab the pixels into the registered buffer `buffer_id`.
UpdateResult request_update(ConnectedDisplay& display, int buffer_id, Duration timeout, Clock& clock,
                            const StopFlag& stop, OutputPower& power) {
    if (!display.is_registered(buffer_id)) return UpdateResult::unregistered_buffer;
    DisplayHandle& handle = display.handle();
    if (!handle.request_update(buffer_id)) {
        const auto deadline = clock.now() + timeout;
        bool ready = false;
        while (!ready) {
            if (stop_requested(stop)) return UpdateResult::stopped;
            const auto now = clock.now();
            if (now >= deadline) return UpdateResult::timeout;
            DisplayEvent event;
            switch (handle.next_event(std::min<Duration>(kStopCheckInterval, deadline - now), event)) {
                case EventWait::closed: return UpdateResult::channel_closed;
                case EventWait::timeout: break;
                case EventWait::event:
                    // Later mode changes are not acted upon beyond the output's power: the buffer
                    // keeps the first mode.
                    power.note(event);
                    ready = event.kind == DisplayEvent::Kind::update_ready && event.buffer_id == buffer_id;
                    break;
            }
        }
    }
    DamageRect rects[kDamageRectCapacity];
    if (handle.grab_pixels(rects, kDamageRectCapacity) <= 0) return UpdateResult::grab_failed;
    return UpdateResult::success;
}

std::size_t sampled_nonzero_bytes(std::span<const std::uint8_t> bytes) {
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 4096);
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); i += step) count += bytes[i] != 0;
    return count;
}

std::size_t sampled_nonzero_pixels(std::span<const std::uint8_t> bgra) {
    const std::size_t step = std::max<std::size_t>(1, bgra.size() / 16384);
    const std::size_t pixels = bgra.size() / 4;
    std::size_t count = 0;
    for (std::size_t p = 0; p < pixels; p += step) {
        const std::uint8_t* px = bgra.data() + p * 4;
        count += (px[0] | px[1] | px[2]) != 0;
    }
    return count;
}

// Pixels whose bytes are blue, green, red and a fourth: the encoder reads them as they are.
bool is_bgra_layout(std::optional<std::uint32_t> format, std::size_t bytes_per_pixel) {
    if (!format) return bytes_per_pixel == 4;  // inferred from the stride as XRGB8888
    return *format == pixel_format::XRGB8888 || *format == pixel_format::ARGB8888;
}

std::uint32_t random_buffer_id() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

}  // namespace

Result<void> EvdiManager::run_capture_loop(std::shared_ptr<FrameHandOver> frames, StopFlag stop, std::uint32_t fps) {
    auto& log = log::daemon();
    Clock& clock = *system_.clock;
    const DesktopLink& desktop = system_.desktop;
    stats_ = {};
    // Whatever way the loop ends, the next session must apply the initial GNOME layout again.
    struct OnReturn {
        const DesktopLink& desktop;
        ~OnReturn() {
            if (desktop.capture_ended) desktop.capture_ended();
        }
    } on_return{desktop};

    fps = std::max<std::uint32_t>(fps, 1);
    log.info("Starting EVDI capture thread with target {} FPS...", fps);
    if (!geometry::frame_byte_count(width_, height_, 4))
        return fail(fmt::format("Cannot capture {}x{}: frames are at most {}x{} pixels", width_, height_, geometry::kMaxFrameSide,
                                geometry::kMaxFrameSide));

    const auto card = select_evdi_device(*system_.driver, system_.paths.dri_dir);
    if (!card) return fail("No EVDI device node found. Make sure evdi kernel module is loaded (options evdi initial_device_count=1)");
    log.info("Found EVDI device: {}", (system_.paths.dri_dir / ("card" + std::to_string(*card))).string());
    auto opened = open_evdi_device(*system_.driver, *card, system_.paths.sysfs_evdi);
    if (!opened) return fail(fmt::format("Failed to open EVDI device: {}", to_string(opened.error())));
    ConnectedDisplay display(std::move(*opened));

    // Connection sequence.
    log.info("Connecting virtual display with {}x{} custom configurations...", width_, height_);
    const auto edid = generate_custom_edid(width_, height_, fps);
    display.connect(edid, width_ * height_);  // 32-bit product, as libevdi takes it
    if (!display.start_events()) return fail("Failed to start the EVDI event worker: no event descriptor");
    // The desktop work below may run desktop tools: a session already told to stop skips it.
    if (desktop.start_display_setup && !stop_requested(stop)) desktop.start_display_setup(width_, height_);

    log.info("Awaiting Mode Set from Wayland compositor...");
    DisplayMode mode;
    switch (wait_for_mode(display.handle(), clock, stop, mode)) {
        case ModeWaitEnd::stopped:
            log.info("EVDI capture thread shutdown requested while awaiting mode set.");
            return fail("Shutdown requested");
        case ModeWaitEnd::timeout: return fail("Timeout awaiting mode set from compositor: Timeout");
        case ModeWaitEnd::closed: return fail("Timeout awaiting mode set from compositor: ChannelClosed");
        case ModeWaitEnd::mode: break;
    }
    log.info("Wayland compositor connected! Mode set: {}x{} @ {}Hz (format: {})", mode.width, mode.height,
             mode.refresh_rate, pixel_format::name(mode.pixel_format));

    // The compositor chooses the mode: it is bounded like any other frame before a buffer exists.
    const std::size_t bytes_per_pixel = static_cast<std::size_t>(std::max(mode.bits_per_pixel, 0)) / 8;
    const std::size_t mode_width = static_cast<std::size_t>(std::max(mode.width, 0));
    const std::size_t mode_height = static_cast<std::size_t>(std::max(mode.height, 0));
    const auto buffer_bytes = geometry::frame_byte_count(mode_width, mode_height, bytes_per_pixel);
    if (!buffer_bytes)
        return fail(fmt::format("Compositor set an unsupported EVDI mode: {}x{} at {} bits per pixel", mode.width, mode.height,
                                mode.bits_per_pixel));
    const std::size_t stride = mode_width * bytes_per_pixel;
    const auto format = pixel_format::recognise(mode.pixel_format);
    const bool expected_geometry = mode_width == width_ && mode_height == height_;

    // A picture already in BGRA order and of the session's size is grabbed straight into the
    // pool's buffers, two of them in turn, and the encoder reads it there. Any other layout is
    // grabbed into a buffer of its own and converted into the pool.
    const bool in_place = expected_geometry && is_bgra_layout(format, bytes_per_pixel) && frames->buffer_bytes() >= *buffer_bytes;
    std::optional<MappedBuffer> own_buffer;
    if (!in_place) {
        auto mapped = MappedBuffer::create(*buffer_bytes);
        if (!mapped) return std::unexpected(mapped.error());
        own_buffer = std::move(*mapped);
    }
    DamageRect buffer_rects[kDamageRectCapacity] = {};
    const std::uint32_t first_id = random_buffer_id();
    std::vector<int> buffer_ids;
    auto register_buffer = [&](std::span<std::uint8_t> memory) {
        const int id = static_cast<int>(first_id + static_cast<std::uint32_t>(buffer_ids.size()));
        display.register_buffer(BufferDescriptor{
            .id = id,
            .memory = memory.data(),
            .width = mode.width,
            .height = mode.height,
            .stride = static_cast<int>(stride),
            .rects = buffer_rects,
            .rect_capacity = kDamageRectCapacity,
        });
        buffer_ids.push_back(id);
        log.info("Registered EVDI buffer with ID: {}", static_cast<std::uint32_t>(id));
    };
    if (in_place) {
        for (const FrameBuffer& buffer : frames->buffers()) register_buffer(buffer.memory);
    } else {
        register_buffer(own_buffer->bytes());
    }
    if (desktop.prime_output && !stop_requested(stop)) desktop.prime_output(width_, height_);

    const auto frame_interval = std::max<Duration>(std::chrono::microseconds(1'000'000 / fps), 1us);
    const bool on_gnome = !stop_requested(stop) && desktop.is_gnome && desktop.is_gnome();
    unsigned failures = 0;
    bool first_update_received = false;
    bool first_frame_logged = false;
    bool first_frame_written = false;
    bool picture_sent = false;
    OutputPower power(desktop.output_switched_off);
    auto last_sent = clock.now() - 1s;
    // Cycles start on a fixed schedule, so the loop does not drift against the display; after a
    // long wait the schedule starts again from now instead of catching up in a burst.
    auto next_cycle = clock.now();
    auto pace = [&] {
        next_cycle += frame_interval;
        const auto now = clock.now();
        if (next_cycle < now) next_cycle = now;
        else clock.sleep_for(next_cycle - now);
    };

    while (true) {
        if (stop_requested(stop)) {
            log.info("EVDI capture loop received shutdown signal.");
            break;
        }
        ++stats_.cycles;
        // A touch means someone looks at the tablet: go back to fast requests at once.
        if (touch_mapping::USER_INPUT_ACTIVE.exchange(false)) failures = 0;

        // Nothing is grabbed that would wait behind a newer grab before the encoder gets to it.
        if (!frames->wants_frame(clock.now() + frame_interval)) {
            ++stats_.grabs_skipped;
            pace();
            continue;
        }
        FrameBuffer* target = frames->acquire();
        if (!target) {
            if (frames->receiver_closed()) {
                log.error("Frame channel closed. Stopping capture loop.");
                break;
            }
            pace();  // the encoder holds every buffer
            continue;
        }

        Duration timeout = kSlowUpdateTimeout;
        if (first_update_received) timeout = on_gnome || failures < kFailuresBeforeSlowing ? kFastUpdateTimeout : kSlowUpdateTimeout;

        ++stats_.update_requests;
        const int request_id = in_place ? buffer_ids[target->index] : buffer_ids.front();
        const UpdateResult result = request_update(display, request_id, timeout, clock, stop, power);
        if (result == UpdateResult::stopped) {
            frames->unused(*target);
            log.info("EVDI capture loop received shutdown signal during request_update.");
            break;
        }
        const bool got_update = result == UpdateResult::success;
        if (got_update) {
            ++stats_.updates;
            failures = 0;
            if (!first_update_received) {
                first_update_received = true;
                if (on_gnome && desktop.start_gnome_safety_delay) desktop.start_gnome_safety_delay(width_, height_);
            }
        } else {
            ++failures;
            if (!first_update_received || (result != UpdateResult::timeout && failures >= kFailuresBeforeSlowing + 1)) {
                log.warn("EVDI framebuffer update failed (attempt {}, first update received: {}): {}", failures,
                         first_update_received, describe(result));
            }
            if (!first_update_received)
                log.warn("Still waiting for the compositor's first EVDI framebuffer update ({} attempts).", failures);
        }

        // A static desktop is re-sent at most every 200 ms so the encoder still sees frames; an
        // output the desktop switched off gets nothing but new pictures.
        const bool throttled = !got_update && (!power.on() || (failures >= kFailuresBeforeSlowing &&
                                                               clock.now() - last_sent < kStaticResendInterval));
        const std::span<const std::uint8_t> grabbed =
            in_place ? std::span<const std::uint8_t>(target->memory.first(*buffer_bytes)) : own_buffer->bytes();
        if (!throttled && !first_frame_logged) {
            first_frame_logged = true;
            log.info("EVDI framebuffer: {}x{}, stride {}, format {}, {} bytes, nonzero sample {}", mode.width, mode.height, stride,
                     pixel_format::name(mode.pixel_format), *buffer_bytes, sampled_nonzero_bytes(grabbed));
        }

        bool offered = false;
        if (throttled) {
            frames->unused(*target);
        } else if (!expected_geometry) {
            log.error("Compositor supplied an unexpected EVDI mode: captured {}x{}, encoder expects {}x{}", mode_width,
                      mode_height, width_, height_);
            frames->unused(*target);
        } else if (!got_update && picture_sent) {
            // The picture already handed over is offered again, without a copy.
            frames->unused(*target);
            offered = frames->resend_latest();
        } else {
            // A new picture, or before the first one the zero-filled buffer: a black picture.
            target->width = width_;
            target->height = height_;
            target->stride = in_place ? stride : std::size_t{width_} * 4;
            Result<void> converted;
            if (!in_place)
                converted = copy_evdi_frame_to_bgra(grabbed, static_cast<std::uint32_t>(mode_width), static_cast<std::uint32_t>(mode_height),
                                                    static_cast<std::uint32_t>(stride), format, target->memory);
            if (!converted) {
                log.error("Failed to copy EVDI framebuffer: {}", converted.error().message);
                frames->unused(*target);
            } else {
                if (!first_frame_written) {
                    first_frame_written = true;
                    if (desktop.write_first_frame)
                        desktop.write_first_frame(target->pixels(), width_, height_, sampled_nonzero_pixels(target->pixels()));
                }
                frames->publish(*target, clock.now());
                picture_sent = true;
                offered = true;
            }
        }
        if (offered) {
            ++stats_.frames_sent;
            last_sent = clock.now();
        }
        pace();
    }

    display.release();
    return {};
}

}  // namespace lumenfold::evdi_manager
