#include "tests/support/simulated_display.h"

#include <algorithm>
#include <cstring>

namespace lumenfold::testing {

using evdi_manager::BufferDescriptor;
using evdi_manager::DamageRect;
using evdi_manager::DisplayEvent;
using evdi_manager::EventWait;
using State = SimulatedDisplay::State;

struct SimulatedDisplay::State {
    State(Clock& clock, SimulatedDisplayConfig config) : clock(clock), config(std::move(config)) {}

    Clock& clock;
    const SimulatedDisplayConfig config;
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::uint8_t> edid;
    std::uint32_t pixel_area_limit = 0;
    std::optional<Clock::time_point> connected_at;
    bool mode_delivered = false;
    std::size_t power_delivered = 0;  // switch events the daemon has read
    std::map<int, BufferDescriptor> buffers;
    std::optional<int> requested;  // the buffer the next grab fills, as libevdi keeps it
    std::optional<Clock::time_point> registered_at;  // the first registration starts the pictures
    std::optional<std::uint64_t> last_grabbed;
    bool update_requested = false;  // an update-ready notice is owed
    std::vector<Clock::time_point> request_times;
    std::vector<std::uint64_t> grabbed;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    Clock::time_point switch_time(const SimulatedDisplayConfig::PowerSwitch& change) const {
        return connected_at.value_or(Clock::time_point{}) + change.after;
    }
    bool power_on_at(Clock::time_point now) const {
        bool on = true;
        for (const auto& change : config.power_switches)
            if (switch_time(change) <= now) on = change.on;
        return on;
    }
    std::uint64_t switches_on_until(Clock::time_point now) const {
        std::uint64_t count = 0;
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
    std::uint64_t picture_at(Clock::time_point now) const {
        if (config.picture_rate == 0) return registered_at ? switches_on_until(now) : 0;
        if (!registered_at || now <= *registered_at) return 0;
        const auto ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(now - *registered_at).count());
        return ns * config.picture_rate / 1'000'000'000u;
    }
    Clock::time_point picture_time(std::uint64_t index) const {
        const std::uint64_t ns = (index * 1'000'000'000u + config.picture_rate - 1) / config.picture_rate;
        return registered_at.value_or(Clock::time_point{}) + std::chrono::nanoseconds(ns);
    }
    bool update_available(Clock::time_point now) const {
        return power_on_at(now) && (!last_grabbed || picture_at(now) > *last_grabbed);
    }
    // When the update the daemon waits for becomes ready.
    std::optional<Clock::time_point> next_update_time() const {
        const std::uint64_t next = last_grabbed ? *last_grabbed + 1 : 0;
        std::optional<Clock::time_point> drawn;
        if (config.picture_rate != 0) {
            drawn = picture_time(next);
        } else {
            std::uint64_t count = 0;
            for (const auto& change : config.power_switches)
                if (change.on && ++count >= next) {
                    drawn = switch_time(change);
                    break;
                }
        }
        return drawn ? on_from(*drawn) : std::nullopt;
    }
};

namespace {

class SimulatedHandle final : public evdi_manager::DisplayHandle {
public:
    explicit SimulatedHandle(std::shared_ptr<SimulatedDisplay::State> state) : state_(std::move(state)) {}
    ~SimulatedHandle() override { state_->record("close"); }

    void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) override {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back("connect");
        state_->edid.assign(edid.begin(), edid.end());
        state_->pixel_area_limit = pixel_area_limit;
        state_->connected_at = state_->clock.now();
        // A new connection is a new monitor for the compositor: it sets the mode and draws anew.
        state_->mode_delivered = false;
        state_->power_delivered = 0;
        state_->registered_at.reset();
        state_->last_grabbed.reset();
        state_->update_requested = false;
    }
    void disconnect() override { state_->record("disconnect"); }
    bool start_events() override {
        state_->record("start_events");
        return !state_->config.event_descriptor_fails;
    }
    void stop_events() override { state_->record("stop_events"); }

    EventWait next_event(Clock::duration max_wait, DisplayEvent& out) override {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        const auto now = s.clock.now();
        std::optional<Clock::time_point> close_at, mode_at, power_at, update_at;
        if (s.connected_at && s.config.events_close_after) close_at = *s.connected_at + *s.config.events_close_after;
        if (s.connected_at && s.config.mode_delay && !s.mode_delivered) mode_at = *s.connected_at + *s.config.mode_delay;
        if (s.connected_at && s.power_delivered < s.config.power_switches.size())
            power_at = s.switch_time(s.config.power_switches[s.power_delivered]);
        if (s.requested && s.update_requested) update_at = s.next_update_time();

        std::optional<Clock::time_point> due;
        for (const auto& t : {close_at, mode_at, power_at, update_at})
            if (t && (!due || *t < *due)) due = t;
        if (!due || *due > now + max_wait) {
            lock.unlock();
            s.clock.sleep_for(max_wait);
            return EventWait::timeout;
        }
        lock.unlock();
        if (*due > now) s.clock.sleep_for(*due - now);
        lock.lock();
        if (due == close_at) return EventWait::closed;
        if (due == mode_at) {
            s.mode_delivered = true;
            out = DisplayEvent{.kind = DisplayEvent::Kind::mode_changed, .mode = s.config.mode};
            return EventWait::event;
        }
        if (due == power_at) {
            const auto& change = s.config.power_switches[s.power_delivered++];
            out = DisplayEvent{.kind = change.signal, .value = change.on ? 0 : 3};  // DRM_MODE_DPMS_ON, DRM_MODE_DPMS_OFF
            return EventWait::event;
        }
        s.update_requested = false;
        out = DisplayEvent{.kind = DisplayEvent::Kind::update_ready, .buffer_id = *s.requested};
        return EventWait::event;
    }

    void register_buffer(const BufferDescriptor& buffer) override {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back("register_buffer");
        state_->buffers[buffer.id] = buffer;
        if (!state_->registered_at) state_->registered_at = state_->clock.now();
    }
    void unregister_buffer(int buffer_id) override {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back("unregister_buffer");
        state_->buffers.erase(buffer_id);
        if (state_->requested == buffer_id) state_->requested.reset();
    }
    bool request_update(int buffer_id) override {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        const auto now = s.clock.now();
        s.request_times.push_back(now);
        if (!s.buffers.contains(buffer_id)) return false;
        s.requested = buffer_id;
        if (s.update_available(now)) return true;
        s.update_requested = true;
        return false;
    }
    int grab_pixels(DamageRect* rects, int capacity) override {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        if (!s.requested || s.config.grab_rects <= 0 || !s.power_on_at(s.clock.now())) return 0;
        if (s.config.successful_grabs && static_cast<int>(s.grabbed.size()) >= *s.config.successful_grabs) return 0;
        const std::uint64_t index = s.picture_at(s.clock.now());
        const BufferDescriptor& b = s.buffers.at(*s.requested);
        const auto bytes = SimulatedDisplay::picture(index, b.height, b.stride);
        std::memcpy(b.memory, bytes.data(), bytes.size());
        s.last_grabbed = index;
        s.grabbed.push_back(index);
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
    return found == state_->config.cards.end() ? evdi_manager::DeviceStatus::not_present : found->second;
}

evdi_manager::LibraryVersion SimulatedDisplay::library_version() { return state_->config.library; }

std::unique_ptr<evdi_manager::DisplayHandle> SimulatedDisplay::open(int card_number) {
    state_->record("open " + std::to_string(card_number));
    if (state_->config.open_fails) return nullptr;
    return std::make_unique<SimulatedHandle>(state_);
}

std::vector<std::uint8_t> SimulatedDisplay::picture(std::uint64_t index, int height, int stride) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(height, 0)) * std::max(stride, 0));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * stride;
        const unsigned base = static_cast<unsigned>(y) * 31u + static_cast<unsigned>(index) * 13u;
        for (int i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(base + static_cast<unsigned>(i) * 7u);
    }
    return bytes;
}

std::vector<std::string> SimulatedDisplay::calls() const {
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
std::vector<std::uint64_t> SimulatedDisplay::grabbed_pictures() const {
    std::lock_guard lock(state_->mutex);
    return state_->grabbed;
}

}  // namespace lumenfold::testing
