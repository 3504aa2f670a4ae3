/*
 * Implements libevdi's function table as free functions that reach a single State through g_state,
 * which the FakeLibevdi constructor sets and its destructor clears. Every entry point takes the
 * State mutex, logs the call, checks the handle, and records broken rules as violations instead of
 * failing. Events are queued in pending and announced by writing to an eventfd; handle_events
 * drains the descriptor, takes the queue and runs the callbacks outside the lock. Frames flow as
 * follows: draw advances picture; request_update either arms a grab at once or owes an
 * update-ready event that the next draw queues; grab_pixels copies the picture into the requested
 * buffer.
 */
#include "tests/support/fake_libevdi.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "tests/support/compositor_mode.h"
#include "tests/support/simulated_display.h"

namespace lumenfold::testing {

using evdi_manager::kMaxDamageRects;

struct FakeLibevdi::State {
    explicit State(FakeLibevdiConfig config) : config(std::move(config)) {}

    // One record serves every event kind; handle_events reads only the fields that belong to the
    // record's kind.
    struct Event {
        enum class Kind { dpms, mode, update_ready, crtc_state, cursor_set, cursor_move } kind;
        int value = 0;
        evdi_mode mode{};
        int x = 0, y = 0;
        bool enabled = false;
    };

    const FakeLibevdiConfig config;
    mutable std::mutex mutex;
    mutable std::condition_variable dispatched_changed;
    int event_fd = -1;  // readable while events are pending, as the DRM node is
    bool open = false;
    int card = -1;
    std::vector<std::string> calls;
    std::vector<std::string> violations;
    std::vector<std::uint8_t> edid;
    std::optional<evdi_manager::DisplayMode> mode;
    std::map<int, evdi_buffer> buffers;
    std::optional<int> buffer_to_update;  // libevdi's bufferToUpdate
    bool update_requested = false;        // an update-ready event is owed
    // Set when request_update returns true or when draw queues update-ready; grab_pixels clears
    // it, so each arming allows exactly one grab.
    bool grab_armed = false;
    // Counts draws. grabbed_picture is the picture last copied out, and request_update compares
    // the two to see whether something newer is on screen.
    std::uint64_t picture = 0;
    std::uint64_t grabbed_picture = 0;
    std::deque<Event> pending;
    // Total number of events handed to callbacks. Only handle_events raises it, and evdi_close
    // does not reset it.
    std::size_t dispatched = 0;

    // The State's own address serves as the handle, so usable can recognise it without keeping a
    // table of handles.
    evdi_handle handle() { return reinterpret_cast<evdi_handle>(this); }

    void breach(std::string what) { violations.push_back(std::move(what)); }

    // Checks a handle under the lock; a call with a closed or foreign handle is a breach.
    bool usable(evdi_handle h, const char* call) {
        if (h == handle() && open) return true;
        breach(std::string(call) + " on a closed or unknown handle");
        return false;
    }

    void queue(Event event) {
        pending.push_back(event);
        // Each write adds 1 to the eventfd counter. A single read in handle_events returns the
        // whole count and resets it, so one read drains any number of queued events.
        const std::uint64_t one = 1;
        if (event_fd >= 0 && ::write(event_fd, &one, sizeof one) != sizeof one) breach("event descriptor not writable");
    }
};

namespace {

using State = FakeLibevdi::State;
using Kind = State::Event::Kind;

// Points at the live FakeLibevdi's state; it is null when no FakeLibevdi exists.
State* g_state = nullptr;

FakeLibevdi::State& state() {
    if (!g_state) throw std::logic_error("libevdi called without a FakeLibevdi");
    return *g_state;
}

evdi_device_status check_device(int device) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.config.cards.find(device);
    // A card number missing from the configuration reports NOT_PRESENT.
    return found == s.config.cards.end() ? NOT_PRESENT : found->second;
}

evdi_handle open_device(int device) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("open " + std::to_string(device));
    const auto found = s.config.cards.find(device);
    // A missing or unavailable card yields an invalid handle without a violation; only opening a
    // second time while open counts as a breach.
    if (found == s.config.cards.end() || found->second != AVAILABLE) return EVDI_INVALID_HANDLE;
    if (s.open) {
        s.breach("card opened twice");
        return EVDI_INVALID_HANDLE;
    }
    // The descriptor is non-blocking, so handle_events' read fails at once instead of hanging when
    // nothing is queued.
    s.event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.event_fd < 0) return EVDI_INVALID_HANDLE;
    s.open = true;
    s.card = device;
    return s.handle();
}

void close_device(evdi_handle h) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("close");
    if (!s.usable(h, "evdi_close")) return;
    // Registered buffers and undelivered events go with the handle, while mode, edid, the picture
    // counters and the logs stay.
    s.open = false;
    ::close(s.event_fd);
    s.event_fd = -1;
    s.buffers.clear();
    s.pending.clear();
}

void connect(evdi_handle h, const unsigned char* edid, unsigned int edid_length, std::uint32_t pixel_area_limit, std::uint32_t) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("connect");
    if (!s.usable(h, "evdi_connect")) return;
    s.edid.assign(edid, edid + edid_length);
    // The mode is stored before the events are queued, so a test reading mode() sees it even
    // before the events are dispatched.
    const auto mode = compositor_mode(s.edid, pixel_area_limit, s.config.bits_per_pixel, s.config.pixel_format);
    s.mode = mode;
    // The compositor switches the new monitor on and sets its mode; the kernel reports the CRTC
    // state in DPMS terms too (DRM_MODE_DPMS_ON is 0).
    s.queue({.kind = State::Event::Kind::dpms, .value = 0});
    // Events are queued in the order dpms, crtc_state, mode, and handle_events delivers them in
    // that order.
    s.queue({.kind = State::Event::Kind::crtc_state, .value = 0});
    s.queue({.kind = State::Event::Kind::mode,
              .mode = evdi_mode{.width = mode.width, .height = mode.height, .refresh_rate = mode.refresh_rate,
                                .bits_per_pixel = mode.bits_per_pixel, .pixel_format = mode.pixel_format}});
}

void disconnect(evdi_handle h) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("disconnect");
    if (!s.usable(h, "evdi_disconnect")) return;
    // Registered buffers survive a disconnect; only the mode and any owed or armed update are
    // dropped.
    s.mode.reset();
    s.update_requested = false;
    s.grab_armed = false;
}

void register_buffer(evdi_handle h, evdi_buffer buffer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("register " + std::to_string(buffer.id));
    if (!s.usable(h, "evdi_register_buffer")) return;
    // Writing "return s.breach(...)" returns the void result of breach, so the duplicate or null
    // buffer is never stored.
    if (s.buffers.contains(buffer.id)) return s.breach("buffer " + std::to_string(buffer.id) + " registered twice");
    if (!buffer.buffer) return s.breach("buffer " + std::to_string(buffer.id) + " has no memory");
    s.buffers[buffer.id] = buffer;
}

void unregister_buffer(evdi_handle h, int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("unregister " + std::to_string(id));
    if (!s.usable(h, "evdi_unregister_buffer")) return;
    if (s.buffers.erase(id) == 0) s.breach("buffer " + std::to_string(id) + " unregistered but not registered");
}

bool request_update(evdi_handle h, int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back("request " + std::to_string(id));
    if (!s.usable(h, "evdi_request_update")) return false;
    // The id is recorded even when false is returned, so the update-ready event a later draw
    // queues names this buffer.
    s.buffer_to_update = id;
    if (!s.mode) return false;  // nothing is shown before a mode is set
    // Example: after two draws picture is 2; if the last grab copied picture 1, the grab is armed
    // and true is returned. If the last grab copied picture 2, an update is owed and false is
    // returned.
    if (s.picture > s.grabbed_picture) {
        s.grab_armed = true;
        return true;
    }
    s.update_requested = true;
    return false;
}

void grab_pixels(evdi_handle h, evdi_rect* rects, int* num_rects) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    *num_rects = 0;
    // The buffer id is logged before the handle is checked ("-" when none was requested), so
    // calls() also lists grabs that breach a rule.
    s.calls.push_back("grab " + (s.buffer_to_update ? std::to_string(*s.buffer_to_update) : std::string("-")));
    if (!s.usable(h, "evdi_grab_pixels")) return;
    if (!s.grab_armed) return s.breach("grab without an update ready");
    s.grab_armed = false;
    const auto buffer = s.buffer_to_update ? s.buffers.find(*s.buffer_to_update) : s.buffers.end();
    if (buffer == s.buffers.end()) return s.breach("grab into a buffer that is not registered");
    const evdi_buffer& b = buffer->second;
    // The stride must hold one row of the mode: width 1920 at 32 bits per pixel needs at least
    // 7680 bytes.
    if (!s.mode || b.width != s.mode->width || b.height != s.mode->height || b.stride < b.width * s.mode->bits_per_pixel / 8)
        return s.breach("grab into a buffer of another size than the mode");
    const auto bytes = SimulatedDisplay::picture(s.picture, b.height, b.stride);
    std::memcpy(b.buffer, bytes.data(), bytes.size());
    s.grabbed_picture = s.picture;
    // A configured count above kMaxDamageRects is cut down to it and a negative count becomes 0;
    // each rectangle covers the whole buffer.
    const int count = std::clamp(s.config.damage_rects, 0, kMaxDamageRects);
    for (int i = 0; i < count; ++i) rects[i] = evdi_rect{0, 0, b.width, b.height};
    *num_rects = count;
}

void handle_events(evdi_handle h, evdi_event_context* context) {
    auto& s = state();
    std::deque<FakeLibevdi::State::Event> ready;
    {
        std::lock_guard lock(s.mutex);
        if (!s.usable(h, "evdi_handle_events")) return;
        std::uint64_t count = 0;
        if (::read(s.event_fd, &count, sizeof count) < 0) return;  // nothing pending
        // The queue is taken while the lock is held, and the callbacks run after it is released. A
        // callback can then call request_update or grab_pixels on the same non-recursive mutex
        // without deadlocking.
        ready.swap(s.pending);
    }
    for (const auto& e : ready) {
        switch (e.kind) {
            case Kind::dpms: context->dpms_handler(e.value, context->user_data); break;
            case Kind::mode: context->mode_changed_handler(e.mode, context->user_data); break;
            case Kind::update_ready: context->update_ready_handler(e.value, context->user_data); break;
            case Kind::crtc_state: context->crtc_state_handler(e.value, context->user_data); break;
            case Kind::cursor_set:
                context->cursor_set_handler(evdi_cursor_set{.hot_x = e.x, .hot_y = e.y, .enabled = e.enabled}, context->user_data);
                break;
            case Kind::cursor_move: context->cursor_move_handler(evdi_cursor_move{.x = e.x, .y = e.y}, context->user_data); break;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        // The count is raised only after the callbacks have returned, so when wait_dispatched
        // succeeds those callbacks have finished.
        s.dispatched += ready.size();
    }
    s.dispatched_changed.notify_all();
}

evdi_selectable get_event_ready(evdi_handle h) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.usable(h, "evdi_get_event_ready")) return -1;
    // Callers poll this descriptor for readability; it becomes readable when queue writes to it.
    return s.event_fd;
}

void get_lib_version(evdi_lib_version* version) { *version = state().config.version; }

void set_logging(evdi_logging) {}

// One static table serves any instance, because the functions find their state through g_state and
// not through the handle.
const evdi_manager::LibevdiFunctions kFunctions{
    .check_device = &check_device,
    .open = &open_device,
    .close = &close_device,
    .connect = &connect,
    .disconnect = &disconnect,
    .grab_pixels = &grab_pixels,
    .register_buffer = &register_buffer,
    .unregister_buffer = &unregister_buffer,
    .request_update = &request_update,
    .handle_events = &handle_events,
    .get_event_ready = &get_event_ready,
    .get_lib_version = &get_lib_version,
    .set_logging = &set_logging,
};

}  // namespace

FakeLibevdi::FakeLibevdi(FakeLibevdiConfig config) : state_(std::make_unique<State>(std::move(config))) {
    // A second instance throws before taking over g_state; its own state_ is freed as the
    // exception leaves the constructor.
    if (g_state) throw std::logic_error("only one FakeLibevdi at a time");
    g_state = state_.get();
}

FakeLibevdi::~FakeLibevdi() {
    // Closes the eventfd left open when evdi_close was never called; this is not recorded as a
    // violation.
    if (state_->event_fd >= 0) ::close(state_->event_fd);
    g_state = nullptr;
}

const evdi_manager::LibevdiFunctions& FakeLibevdi::functions() const { return kFunctions; }

void FakeLibevdi::draw() {
    std::lock_guard lock(state_->mutex);
    ++state_->picture;
    // Without an owed update, or with no buffer requested or the handle closed, only picture
    // advances; the next request_update then finds a newer picture and arms the grab at once.
    if (state_->update_requested && state_->buffer_to_update && state_->open) {
        state_->update_requested = false;
        state_->grab_armed = true;
        state_->queue({.kind = State::Event::Kind::update_ready, .value = *state_->buffer_to_update});
    }
}

void FakeLibevdi::send_dpms(int mode) {
    std::lock_guard lock(state_->mutex);
    // Events sent while the handle is closed are dropped rather than queued.
    if (state_->open) state_->queue({.kind = State::Event::Kind::dpms, .value = mode});
}
void FakeLibevdi::send_crtc_state(int crtc_state) {
    std::lock_guard lock(state_->mutex);
    if (state_->open) state_->queue({.kind = State::Event::Kind::crtc_state, .value = crtc_state});
}
void FakeLibevdi::send_cursor_set(int hot_x, int hot_y, bool enabled) {
    std::lock_guard lock(state_->mutex);
    if (state_->open) state_->queue({.kind = State::Event::Kind::cursor_set, .x = hot_x, .y = hot_y, .enabled = enabled});
}
void FakeLibevdi::send_cursor_move(int x, int y) {
    std::lock_guard lock(state_->mutex);
    if (state_->open) state_->queue({.kind = State::Event::Kind::cursor_move, .x = x, .y = y});
}

bool FakeLibevdi::wait_dispatched(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked before any wait, so a count already reached returns true at once.
    return state_->dispatched_changed.wait_for(lock, limit, [&] { return state_->dispatched >= count; });
}
std::size_t FakeLibevdi::pending_events() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}
std::size_t FakeLibevdi::dispatched_events() const {
    std::lock_guard lock(state_->mutex);
    return state_->dispatched;
}
std::vector<std::string> FakeLibevdi::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}
std::vector<std::string> FakeLibevdi::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}
std::vector<std::uint8_t> FakeLibevdi::edid() const {
    std::lock_guard lock(state_->mutex);
    return state_->edid;
}
std::optional<evdi_manager::DisplayMode> FakeLibevdi::mode() const {
    std::lock_guard lock(state_->mutex);
    return state_->mode;
}
std::uint64_t FakeLibevdi::picture() const {
    std::lock_guard lock(state_->mutex);
    return state_->picture;
}
bool FakeLibevdi::handle_open() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

}  // namespace lumenfold::testing
