/*
 * Simulates a display driver and its compositor from one State, which the driver and every handle
 * it opens share through a shared_ptr. All timing derives from the injected Clock: next_source
 * picks the earliest pending compositor action, send_due turns due actions into queued events up
 * to the queue capacity, and next_event sleeps on the clock until something is due. request_update
 * and grab_pixels check the caller against the kernel's rules, noting each breach in violations,
 * and copy a computed picture into the requested buffer. Every field is guarded by State::mutex,
 * and the accessors return copies taken under it.
 */
#include "tests/support/simulated_display.h"

#include <algorithm>
#include <cstring>

#include "daemon/evdi_manager/libevdi_functions.h"
#include "tests/support/compositor_mode.h"

namespace lumenfold::testing {

using evdi_manager::BufferDescriptor;
using evdi_manager::DamageRect;
using evdi_manager::DisplayEvent;
using evdi_manager::EventWait;
using State = SimulatedDisplay::State;

// The kernel reports both the DPMS and the CRTC state in DPMS terms.
constexpr int kDpmsOn = 0;   // DRM_MODE_DPMS_ON
// Every event that carries a power state uses one of these two values.
constexpr int kDpmsOff = 3;  // DRM_MODE_DPMS_OFF

// Each field is guarded by mutex; nothing moves forward unless the clock does and a handle call
// looks at it.
struct SimulatedDisplay::State {
    State(Clock& clock, SimulatedDisplayConfig config) : clock(clock), config(std::move(config)) {}

    Clock& clock;
    const SimulatedDisplayConfig config;
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> violations;
    // The EDID and pixel area limit saved by connect, used when the mode event is sent.
    std::vector<std::uint8_t> edid;
    std::uint32_t pixel_area_limit = 0;
    // Set by connect; while it is empty, next_source yields nothing.
    std::optional<Clock::time_point> connected_at;
    // 0 sends dpms on next, 1 sends crtc_state on, 2 sends no more; connect resets it to 0.
    int switch_on_events = 0;  // dpms and crtc events sent for this connection
    std::size_t power_delivered = 0;  // configured power switches sent for this connection
    std::optional<evdi_manager::DisplayMode> mode;
    std::optional<Clock::time_point> mode_at;  // when the mode was set
    std::uint64_t cursor_moves = 0;
    bool queue_closed = false;
    std::map<int, BufferDescriptor> buffers;
    std::optional<int> requested;  // the buffer the next grab fills, as libevdi keeps it
    std::optional<Clock::time_point> registered_at;  // the first registration starts the pictures
    // Picture index of the last successful grab; an update is ready only for a later picture.
    std::optional<std::uint64_t> last_grabbed;
    bool update_requested = false;  // an update-ready notice is owed
    // Set when request_update found an update ready or when the update-ready event was queued;
    // each grab_pixels call clears it.
    bool grab_armed = false;
    std::vector<Clock::time_point> request_times;
    std::vector<std::uint64_t> grabbed;
    std::deque<DisplayEvent> queue;  // sent by the compositor, not yet taken
    std::map<DisplayEvent::Kind, std::size_t> delivered;

    // Takes the mutex itself, so it must not be called while the mutex is already held.
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    Clock::time_point switch_time(const SimulatedDisplayConfig::PowerSwitch& change) const {
        // Switch times count from the connection, or from the clock's epoch before any connection.
        return connected_at.value_or(Clock::time_point{}) + change.after;
    }
    bool power_on_at(Clock::time_point now) const {
        // Starts on and takes the state of the last switch already due, in list order: with off at
        // 1 s and on at 3 s, the output is off at 2 s and on at 3 s.
        bool on = true;
        for (const auto& change : config.power_switches)
            if (switch_time(change) <= now) on = change.on;
        return on;
    }
    std::uint64_t switches_on_until(Clock::time_point now) const {
        std::uint64_t count = 0;
        // Counts only switches to on; the bool adds 1 or 0.
        for (const auto& change : config.power_switches) count += change.on && switch_time(change) <= now;
        return count;
    }
    // The first moment from `t` on at which the output is on; nullopt when it stays off.
    std::optional<Clock::time_point> on_from(Clock::time_point t) const {
        if (power_on_at(t)) return t;
        for (const auto& change : config.power_switches)
            if (change.on && switch_time(change) > t) return switch_time(change);
        return std::nullopt;
    }

    // The picture the compositor shows at `now` (integer time, so picture_at(picture_time(k)) == k).
    // Without a picture rate, the desktop draws anew only when the output is switched on again.
    std::uint64_t picture_at(Clock::time_point now) const {
        // With no picture rate, the index is the number of on-switches so far: 0 until the first
        // one, 1 after it.
        if (config.picture_rate == 0) return registered_at ? switches_on_until(now) : 0;
        if (!registered_at || now <= *registered_at) return 0;
        const auto ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(now - *registered_at).count());
        // At picture_rate 60, 0.5 s after registration gives 500,000,000 * 60 / 1e9 = 30.
        return ns * config.picture_rate / 1'000'000'000u;
    }
    Clock::time_point picture_time(std::uint64_t index) const {
        // Rounds up, so the time is the first nanosecond at which picture_at reaches index: at 60
        // per second, picture 1 falls at 16,666,667 ns, and 16,666,667 * 60 / 1e9 = 1 while one
        // nanosecond earlier gives 0. Only called with a nonzero rate.
        const std::uint64_t ns = (index * 1'000'000'000u + config.picture_rate - 1) / config.picture_rate;
        return registered_at.value_or(Clock::time_point{}) + std::chrono::nanoseconds(ns);
    }
    bool update_available(Clock::time_point now) const {
        // Ready when the output is on and either nothing was grabbed yet or a newer picture is
        // showing.
        return power_on_at(now) && (!last_grabbed || picture_at(now) > *last_grabbed);
    }
    // When the update the daemon waits for becomes ready (never while the output stays off).
    std::optional<Clock::time_point> next_update_time() const {
        // The picture the daemon waits for: the one after the last grab, or 0 before any grab.
        const std::uint64_t next = last_grabbed ? *last_grabbed + 1 : 0;
        std::optional<Clock::time_point> drawn;
        if (config.picture_rate != 0) {
            drawn = picture_time(next);
        } else {
            // Without a picture rate, picture k appears at the k-th on-switch, and both 0 and 1
            // map to the first; with last_grabbed 1 the update waits for the second on-switch, and
            // with no such switch it never comes.
            std::uint64_t count = 0;
            for (const auto& change : config.power_switches)
                if (change.on && ++count >= next) {
                    drawn = switch_time(change);
                    break;
                }
        }
        // A picture drawn while the output is off becomes ready only once it is switched on again.
        return drawn ? on_from(*drawn) : std::nullopt;
    }

    // What the compositor sends next, in the order it does so, and when.
    enum class Source { close, switch_on, mode, power, update, cursor };
    // The earliest time wins; a tie does not replace the earlier pick, so on equal times the order
    // considered below decides: close, switch_on, mode, power, update, cursor.
    std::optional<std::pair<Clock::time_point, Source>> next_source() const {
        std::optional<std::pair<Clock::time_point, Source>> next;
        const auto consider = [&](Clock::time_point when, Source source) {
            if (!next || when < next->first) next = {when, source};
        };
        // Nothing more comes once the queue has closed, or before any connection.
        if (queue_closed || !connected_at) return next;
        if (config.events_close_after) consider(*connected_at + *config.events_close_after, Source::close);
        // Both switch-on events are due at the moment of connection: first dpms, then crtc_state.
        if (switch_on_events < 2) consider(*connected_at, Source::switch_on);
        if (config.mode_delay && !mode_at) consider(*connected_at + *config.mode_delay, Source::mode);
        // Only the next undelivered switch is considered, so the switches go out one at a time in
        // list order.
        if (power_delivered < config.power_switches.size()) consider(switch_time(config.power_switches[power_delivered]), Source::power);
        // An update is announced only when request_update found none ready and left its request
        // pending.
        if (requested && update_requested)
            if (const auto when = next_update_time()) consider(*when, Source::update);
        if (mode_at && config.cursor_rate != 0) {
            // Cursor moves are spaced from the mode time: at cursor_rate 10 the k-th move is due
            // at k * 100 ms.
            const std::uint64_t ns = (cursor_moves + 1) * 1'000'000'000u / config.cursor_rate;
            consider(*mode_at + std::chrono::nanoseconds(ns), Source::cursor);
        }
        return next;
    }

    // Sends everything due by `now` into the queue; while it is full, the rest waits its turn.
    void send_due(Clock::time_point now) {
        // Stops once the queue holds kEventQueueCapacity events; the held-back actions stay due
        // and go out, in order, after take makes room.
        while (queue.size() < evdi_manager::kEventQueueCapacity) {
            const auto next = next_source();
            if (!next || next->first > now) return;
            switch (next->second) {
                // From here on next_source yields nothing, and take reports closed once the queue
                // is empty.
                case Source::close: queue_closed = true; return;
                case Source::switch_on:
                    // The post-increment picks dpms for the first event and crtc_state for the
                    // second.
                    queue.push_back(switch_on_events++ == 0 ? DisplayEvent{.kind = DisplayEvent::Kind::dpms, .value = kDpmsOn}
                                                            : DisplayEvent{.kind = DisplayEvent::Kind::crtc_state, .value = kDpmsOn});
                    break;
                case Source::mode:
                    // A chosen mode overrides the one derived from the saved EDID and pixel area
                    // limit.
                    mode = config.chosen_mode.value_or(compositor_mode(edid, pixel_area_limit, config.bits_per_pixel, config.pixel_format));
                    mode_at = next->first;
                    queue.push_back(DisplayEvent{.kind = DisplayEvent::Kind::mode_changed, .mode = *mode});
                    break;
                case Source::power: {
                    const auto& change = config.power_switches[power_delivered++];
                    queue.push_back(DisplayEvent{.kind = change.signal, .value = change.on ? kDpmsOn : kDpmsOff});
                    break;
                }
                case Source::update:
                    // The pending request is answered, and the grab it allows is armed.
                    update_requested = false;
                    grab_armed = true;
                    queue.push_back(DisplayEvent{.kind = DisplayEvent::Kind::update_ready, .buffer_id = *requested});
                    break;
                case Source::cursor:
                    ++cursor_moves;
                    queue.push_back(DisplayEvent{.kind = DisplayEvent::Kind::cursor_move});
                    break;
            }
        }
    }

    EventWait take(DisplayEvent& out) {
        // closed is reported only once the queue is empty, so every queued event is delivered
        // first; an empty open queue gives timeout.
        if (queue.empty()) return queue_closed ? EventWait::closed : EventWait::timeout;
        out = queue.front();
        queue.pop_front();
        ++delivered[out.kind];
        return EventWait::event;
    }
};

namespace {

// Every call works on the shared State, so several handles see and change the same display.
class SimulatedHandle final : public evdi_manager::DisplayHandle {
public:
    explicit SimulatedHandle(std::shared_ptr<SimulatedDisplay::State> state) : state_(std::move(state)) {}
    ~SimulatedHandle() override { state_->record("close"); }

    void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) override {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        s.calls.push_back("connect");
        s.edid.assign(edid.begin(), edid.end());
        s.pixel_area_limit = pixel_area_limit;
        // Switch, mode and cursor times are measured from this moment.
        s.connected_at = s.clock.now();
        // A new connection is a new monitor for the compositor: it switches it on, sets the mode
        // and draws anew.
        s.switch_on_events = 0;
        s.power_delivered = 0;
        s.mode.reset();
        s.mode_at.reset();
        s.cursor_moves = 0;
        s.registered_at.reset();
        s.last_grabbed.reset();
        s.update_requested = false;
        // Registered buffers, the requested buffer and the event queue stay as they were across a
        // reconnect.
        s.grab_armed = false;
    }
    void disconnect() override {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back("disconnect");
        // After a disconnect no grab is allowed until a new update is armed.
        state_->grab_armed = false;
    }
    bool start_events() override {
        state_->record("start_events");
        return !state_->config.event_descriptor_fails;
    }
    void stop_events() override { state_->record("stop_events"); }

    // Returns at once with a queued event or closed. Otherwise it sleeps on the clock: the whole
    // max_wait when nothing is due within it, else until the next action is due, then sends and
    // takes.
    EventWait next_event(Clock::duration max_wait, DisplayEvent& out) override {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        const auto now = s.clock.now();
        s.send_due(now);
        if (!s.queue.empty() || s.queue_closed) return s.take(out);
        const auto next = s.next_source();
        if (!next || next->first > now + max_wait) {
            // The mutex is released while sleeping, so calls from other threads are not blocked
            // during the wait.
            lock.unlock();
            s.clock.sleep_for(max_wait);
            return EventWait::timeout;
        }
        lock.unlock();
        if (next->first > now) s.clock.sleep_for(next->first - now);
        lock.lock();
        // Time is read again after the sleep; the state may have changed while unlocked, so take
        // can still return timeout.
        s.send_due(s.clock.now());
        return s.take(out);
    }

    void register_buffer(const BufferDescriptor& buffer) override {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        s.calls.push_back("register_buffer");
        // A duplicate id is only noted as a violation, and the first descriptor stays.
        if (s.buffers.contains(buffer.id)) return s.violations.push_back("buffer " + std::to_string(buffer.id) + " registered twice");
        s.buffers[buffer.id] = buffer;
        // Only the first registration starts the picture clock; later ones do not restart it.
        if (!s.registered_at) s.registered_at = s.clock.now();
    }
    void unregister_buffer(int buffer_id) override {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        s.calls.push_back("unregister_buffer");
        if (s.buffers.erase(buffer_id) == 0)
            s.violations.push_back("buffer " + std::to_string(buffer_id) + " unregistered but not registered");
        // A request for the removed buffer is dropped, so a later grab counts as one without a
        // requested buffer.
        if (s.requested == buffer_id) s.requested.reset();
    }
    bool request_update(int buffer_id) override {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        const auto now = s.clock.now();
        // Every request is timed, refused ones included.
        s.request_times.push_back(now);
        if (!s.buffers.contains(buffer_id)) {
            s.violations.push_back("update requested for buffer " + std::to_string(buffer_id) + ", which is not registered");
            return false;
        }
        s.requested = buffer_id;
        // When an update is ready now, the grab is armed at once with no event; otherwise an
        // update-ready event follows at next_update_time.
        if (s.update_available(now)) {
            s.grab_armed = true;
            return true;
        }
        s.update_requested = true;
        return false;
    }
    int grab_pixels(DamageRect* rects, int capacity) override {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        if (!s.requested) {
            s.violations.push_back("grab without a requested buffer");
            return 0;
        }
        if (!s.grab_armed) {
            s.violations.push_back("grab without an update ready");
            return 0;
        }
        // The arming is used up even when the grab below copies nothing.
        s.grab_armed = false;
        if (!s.power_on_at(s.clock.now())) return 0;  // an output switched off has nothing to grab
        const BufferDescriptor& b = s.buffers.at(*s.requested);
        // The buffer must match the mode's width and height, and each row must hold width *
        // bits_per_pixel / 8 bytes: 1920 wide at 32 bits needs a stride of at least 7680.
        if (!s.mode || b.width != s.mode->width || b.height != s.mode->height || b.stride < b.width * s.mode->bits_per_pixel / 8) {
            s.violations.push_back("grab into a buffer of another size than the mode");
            return 0;
        }
        // grab_rects of 0 and the successful_grabs limit both make the grab fail without a
        // violation and without recording a picture.
        if (s.config.grab_rects <= 0) return 0;
        if (s.config.successful_grabs && static_cast<int>(s.grabbed.size()) >= *s.config.successful_grabs) return 0;
        const std::uint64_t index = s.picture_at(s.clock.now());
        const auto bytes = SimulatedDisplay::picture(index, b.height, b.stride);
        std::memcpy(b.memory, bytes.data(), bytes.size());
        s.last_grabbed = index;
        s.grabbed.push_back(index);
        // Writes at most capacity rectangles, each the whole buffer, yet returns grab_rects even
        // when that exceeds capacity.
        for (int i = 0; i < std::min(capacity, s.config.grab_rects); ++i) rects[i] = DamageRect{0, 0, b.width, b.height};
        return s.config.grab_rects;
    }

private:
    std::shared_ptr<SimulatedDisplay::State> state_;
};

}  // namespace

SimulatedDisplay::SimulatedDisplay(Clock& clock, SimulatedDisplayConfig config)
    : state_(std::make_shared<State>(clock, std::move(config))) {}
SimulatedDisplay::~SimulatedDisplay() = default;

evdi_manager::DeviceStatus SimulatedDisplay::check_device(int card_number) {
    const auto found = state_->config.cards.find(card_number);
    // Cards missing from the config are not present.
    return found == state_->config.cards.end() ? evdi_manager::DeviceStatus::not_present : found->second;
}

evdi_manager::LibraryVersion SimulatedDisplay::library_version() { return state_->config.library; }

std::unique_ptr<evdi_manager::DisplayHandle> SimulatedDisplay::open(int card_number) {
    state_->record("open " + std::to_string(card_number));
    // A failing open is still recorded; no handle is made.
    if (state_->config.open_fails) return nullptr;
    // The handle holds its own reference to the state, so it may outlive the driver.
    return std::make_unique<SimulatedHandle>(state_);
}

std::vector<std::uint8_t> SimulatedDisplay::picture(std::uint64_t index, int height, int stride) {
    // Negative sizes give an empty picture.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(height, 0)) * std::max(stride, 0));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * stride;
        // Each byte is (31y + 13 * index + 7i) mod 256, so a test can recompute the exact bytes:
        // row 1, column 3 of picture 2 holds 31 + 26 + 21 = 78.
        const unsigned base = static_cast<unsigned>(y) * 31u + static_cast<unsigned>(index) * 13u;
        for (int i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(base + static_cast<unsigned>(i) * 7u);
    }
    return bytes;
}

std::vector<std::string> SimulatedDisplay::calls() const {
    // Each accessor copies under the mutex, so it can run while the daemon's threads use the
    // handle.
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}
std::vector<std::uint8_t> SimulatedDisplay::edid() const {
    std::lock_guard lock(state_->mutex);
    return state_->edid;
}
std::uint32_t SimulatedDisplay::pixel_area_limit() const {
    std::lock_guard lock(state_->mutex);
    return state_->pixel_area_limit;
}
std::vector<Clock::time_point> SimulatedDisplay::request_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->request_times;
}
std::optional<evdi_manager::DisplayMode> SimulatedDisplay::mode() const {
    std::lock_guard lock(state_->mutex);
    return state_->mode;
}
std::vector<std::string> SimulatedDisplay::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}
std::size_t SimulatedDisplay::delivered(DisplayEvent::Kind kind) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->delivered.find(kind);
    return found == state_->delivered.end() ? 0 : found->second;
}
std::vector<std::uint64_t> SimulatedDisplay::grabbed_pictures() const {
    std::lock_guard lock(state_->mutex);
    return state_->grabbed;
}

}  // namespace lumenfold::testing
