/*
 * Binds the display-driver interface to libevdi through a table of function pointers.
 * LibevdiDriver checks and opens devices and hands out LibevdiHandle objects, each wrapping one
 * evdi_handle. Every libevdi call on a handle, including the event dispatch made on an EventWorker
 * thread, is serialised by that handle's calls_ mutex. Events go from libevdi's callbacks into a
 * vector for each dispatch, then through a bounded channel to whoever calls next_event. Library
 * log forwarding is installed lazily, once per driver, by the first check_device or open.
 */
#include "daemon/evdi_manager/libevdi_binding.h"

#include <evdi_lib.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/sync/bounded_channel.h"
#include "daemon/evdi_manager/event_worker.h"
#include "daemon/evdi_manager/libevdi_functions.h"

namespace lumenfold::evdi_manager {
namespace {

// libevdi logs printf-style lines without a level; they go to the "evdi" target, where the
// default filter shows only errors, so they are kept at info.
void forward_library_log(void* /*user_data*/, const char* format, ...) {
    // vsnprintf cuts a longer line to 1023 characters and still writes the terminating null, so
    // building the string from data() stays inside the array.
    std::array<char, 1024> line{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    // Trailing \n and \r characters are stripped, so "grab done\r\n" is logged as "grab done".
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log::target(log::kEvdiTarget)->info("{}", text);
}

// Copies the libevdi mode field by field, in the order width, height, refresh rate, bits per
// pixel, pixel format.
DisplayMode to_mode(const evdi_mode& mode) {
    return {mode.width, mode.height, mode.refresh_rate, mode.bits_per_pixel, mode.pixel_format};
}

// Holds one open evdi_handle from open() until destruction. `this` goes to libevdi as callback
// user_data, so the object must keep its address while events are dispatched; its mutex member
// already makes it immovable.
class LibevdiHandle final : public DisplayHandle {
public:
    LibevdiHandle(const LibevdiFunctions& evdi, evdi_handle handle) : evdi_(evdi), handle_(handle) {
        auto [sender, receiver] = sync::make_channel<DisplayEvent>(kEventQueueCapacity);
        events_in_ = std::move(sender);
        events_out_ = std::move(receiver);
        // Built once and reused for each dispatch; every handler gets this object back through
        // user_data.
        context_ = evdi_event_context{
            .dpms_handler = &on_dpms,
            .mode_changed_handler = &on_mode_changed,
            .update_ready_handler = &on_update_ready,
            .crtc_state_handler = &on_crtc_state,
            .cursor_set_handler = &on_cursor_set,
            .cursor_move_handler = &on_cursor_move,
            .ddcci_data_handler = &on_ddcci_data,
            .user_data = this,
        };
    }

    ~LibevdiHandle() override {
        // The worker is stopped before calls_ is taken and the handle closed, so no dispatch can
        // still be inside handle_events when close runs.
        stop_events();
        std::lock_guard lock(calls_);
        evdi_.close(handle_);
    }

    void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) override {
        std::lock_guard lock(calls_);
        // No rate limit: the advertised mode already carries the session's exact rate.
        evdi_.connect(handle_, edid.data(), static_cast<unsigned>(edid.size()), pixel_area_limit,
                      std::numeric_limits<std::uint32_t>::max());
    }

    void disconnect() override {
        std::lock_guard lock(calls_);
        evdi_.disconnect(handle_);
    }

    bool start_events() override {
        int fd = -1;
        {
            std::lock_guard lock(calls_);
            fd = evdi_.get_event_ready(handle_);
        }
        // A negative descriptor means there is no event source: no worker is started and the
        // caller gets false.
        if (fd < 0) return false;
        // The worker runs dispatch_events when the descriptor is ready. Its second callback drops
        // the sending end, after which next_event can end in closed once the queue is drained.
        worker_ = std::make_unique<EventWorker>(fd, [this] { dispatch_events(); }, [this] { events_in_.reset(); });
        return true;
    }

    void stop_events() override {
        // Closing the queue first frees a worker that waits for room in it.
        events_out_.reset();
        if (worker_) worker_->stop();
        worker_.reset();
    }

    EventWait next_event(std::chrono::steady_clock::duration max_wait, DisplayEvent& out) override {
        // Maps the channel's three outcomes one to one; the return after the switch covers any
        // status value outside them.
        switch (events_out_.receive_for(out, max_wait)) {
            case sync::ReceiveStatus::received: return EventWait::event;
            case sync::ReceiveStatus::empty: return EventWait::timeout;
            case sync::ReceiveStatus::closed: return EventWait::closed;
        }
        return EventWait::closed;
    }

    void register_buffer(const BufferDescriptor& buffer) override {
        std::lock_guard lock(calls_);
        // libevdi is given this handle's own rects_ array and its capacity, kMaxDamageRects, which
        // is where grab_pixels below reads the damage rectangles from.
        evdi_.register_buffer(handle_, evdi_buffer{
                                          .id = buffer.id,
                                          .buffer = buffer.memory,
                                          .width = buffer.width,
                                          .height = buffer.height,
                                          .stride = buffer.stride,
                                          .rects = rects_.data(),
                                          .rect_count = kMaxDamageRects,
                                      });
    }

    void unregister_buffer(int buffer_id) override {
        std::lock_guard lock(calls_);
        evdi_.unregister_buffer(handle_, buffer_id);
    }

    bool request_update(int buffer_id) override {
        std::lock_guard lock(calls_);
        return evdi_.request_update(handle_, buffer_id);
    }

    int grab_pixels(DamageRect* rects, int capacity) override {
        std::lock_guard lock(calls_);
        int count = 0;
        // libevdi fills rects_ and sets count; at most `capacity` of them are converted to
        // DamageRect and copied out to the caller.
        evdi_.grab_pixels(handle_, rects_.data(), &count);
        for (int i = 0; i < count && i < capacity; ++i)
            rects[i] = DamageRect{rects_[i].x1, rects_[i].y1, rects_[i].x2, rects_[i].y2};
        return count;
    }

private:
    // The worker's turn: libevdi dispatches under the lock, the callbacks only collect, and the
    // events are queued after the lock is given back, so a full queue never holds up the
    // capture thread's next call.
    void dispatch_events() {
        // ready lives on this stack frame. collected_ points at it only while handle_events runs
        // under calls_, so a callback arriving at any other time finds null and its event is
        // dropped.
        std::vector<DisplayEvent> ready;
        {
            std::lock_guard lock(calls_);
            collected_ = &ready;
            evdi_.handle_events(handle_, &context_);
            collected_ = nullptr;
        }
        // Events are sent in the order libevdi reported them. send can block on a full queue,
        // which holds back only the worker and no call that needs calls_.
        for (const auto& event : ready) events_in_.send(event);
    }

    // Callbacks run on the worker thread inside evdi_handle_events.
    static LibevdiHandle& self(void* user_data) { return *static_cast<LibevdiHandle*>(user_data); }
    void push(DisplayEvent event) {
        if (collected_) collected_->push_back(event);
    }

    static void on_mode_changed(evdi_mode mode, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::mode_changed, .mode = to_mode(mode)});
    }
    static void on_update_ready(int buffer_id, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::update_ready, .buffer_id = buffer_id});
    }
    static void on_dpms(int dpms_mode, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::dpms, .value = dpms_mode});
    }
    static void on_crtc_state(int state, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::crtc_state, .value = state});
    }
    // Cursor and DDC/CI payloads are not carried over; only the event kind reaches the queue.
    static void on_cursor_set(evdi_cursor_set, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::cursor_set});
    }
    static void on_cursor_move(evdi_cursor_move, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::cursor_move});
    }
    static void on_ddcci_data(evdi_ddcci_data, void* user_data) {
        self(user_data).push({.kind = DisplayEvent::Kind::ddcci_data});
    }

    // libevdi keeps per-handle state (the buffer list, the buffer an update is requested for)
    // that both evdi_handle_events and the capture thread's calls use: one call at a time.
    std::mutex calls_;
    const LibevdiFunctions& evdi_;
    std::vector<DisplayEvent>* collected_ = nullptr;  // the dispatch in progress, under calls_
    evdi_handle handle_;
    evdi_event_context context_{};
    // Written by libevdi during grab_pixels; touched only under calls_.
    std::array<evdi_rect, kMaxDamageRects> rects_{};
    sync::ChannelSender<DisplayEvent> events_in_;
    sync::ChannelReceiver<DisplayEvent> events_out_;
    std::unique_ptr<EventWorker> worker_;
};

class LibevdiDriver final : public DisplayDriver {
public:
    explicit LibevdiDriver(const LibevdiFunctions& evdi) : evdi_(evdi) {}

    DeviceStatus check_device(int card_number) override {
        // Logging is installed before the first library call, so messages from the device check
        // itself are forwarded too.
        install_library_logging();
        switch (evdi_.check_device(card_number)) {
            case AVAILABLE: return DeviceStatus::available;
            case UNRECOGNIZED: return DeviceStatus::unrecognized;
            case NOT_PRESENT: return DeviceStatus::not_present;
        }
        // Any status other than the three handled is reported as not present.
        return DeviceStatus::not_present;
    }

    LibraryVersion library_version() override {
        evdi_lib_version version{};
        evdi_.get_lib_version(&version);
        return {version.version_major, version.version_minor, version.version_patchlevel};
    }

    std::unique_ptr<DisplayHandle> open(int card_number) override {
        install_library_logging();
        evdi_handle handle = evdi_.open(card_number);
        // A failed open yields nullptr instead of a handle object.
        if (handle == EVDI_INVALID_HANDLE) return nullptr;
        return std::make_unique<LibevdiHandle>(evdi_, handle);
    }

private:
    void install_library_logging() {
        // call_once sets the logging hook only once per driver instance, even when several threads
        // reach check_device or open together.
        std::call_once(logging_installed_, [this] { evdi_.set_logging(evdi_logging{.function = &forward_library_log, .user_data = nullptr}); });
    }

    const LibevdiFunctions& evdi_;
    std::once_flag logging_installed_;
};

}  // namespace

// Function-local static: the table is built on the first call and shared by every caller.
const LibevdiFunctions& system_libevdi() {
    static const LibevdiFunctions functions{
        .check_device = &evdi_check_device,
        .open = &evdi_open,
        .close = &evdi_close,
    // libevdi 1.14 renamed the call with separate area and rate limits to evdi_connect2.
#if LIBEVDI_VERSION_MAJOR > 1 || (LIBEVDI_VERSION_MAJOR == 1 && LIBEVDI_VERSION_MINOR >= 14)
        .connect = &evdi_connect2,
#else
        .connect = &evdi_connect,
#endif
        .disconnect = &evdi_disconnect,
        .grab_pixels = &evdi_grab_pixels,
        .register_buffer = &evdi_register_buffer,
        .unregister_buffer = &evdi_unregister_buffer,
        .request_update = &evdi_request_update,
        .handle_events = &evdi_handle_events,
        .get_event_ready = &evdi_get_event_ready,
        .get_lib_version = &evdi_get_lib_version,
        .set_logging = &evdi_set_logging,
    };
    return functions;
}

std::unique_ptr<DisplayDriver> make_libevdi_driver(const LibevdiFunctions& functions) {
    return std::make_unique<LibevdiDriver>(functions);
}

DisplayDriver& libevdi_driver() {
    // Built on first use from the system table. Drivers from make_libevdi_driver are separate
    // instances, each with its own once_flag.
    static LibevdiDriver driver(system_libevdi());
    return driver;
}

}  // namespace lumenfold::evdi_manager
