#pragma once
// A virtual display for tests, behind the same seam as libevdi (DisplayDriver / DisplayHandle).
// Time comes from a Clock, so a ManualClock runs seconds of compositor behaviour instantly:
// the compositor switches the monitor on (dpms and crtc events) as it is connected, sets the
// mode the EDID prefers a chosen time later (or never), and draws a known moving picture at a
// chosen rate, or once and then never again (a static desktop).
// It keeps the kernel's rules: a grab copies pixels only after request_update armed it (the
// update was ready, or its update-ready event was sent), into a registered buffer of the mode's
// size; every breach is noted in violations(). Events wait in a queue of the libevdi binding's
// capacity: while it is full, the compositor's further events are held back, in order.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/time/clock.h"
#include "daemon/evdi_manager/display_device.h"
#include "daemon/evdi_manager/pixel_format.h"

namespace lumenfold::testing {

struct SimulatedDisplayConfig {
    std::map<int, evdi_manager::DeviceStatus> cards{{1, evdi_manager::DeviceStatus::available}};
    evdi_manager::LibraryVersion library{1, 12, 0};
    bool open_fails = false;
    bool event_descriptor_fails = false;
    // When the compositor sets the mode after the connection; nullopt: never.
    std::optional<Clock::duration> mode_delay = std::chrono::milliseconds(200);
    // The mode is the EDID's preferred one (compositor_mode.h), drawn in this format...
    int bits_per_pixel = 32;
    std::uint32_t pixel_format = evdi_manager::pixel_format::XRGB8888;
    // ...unless the user picked another mode in the desktop's display settings.
    std::optional<evdi_manager::DisplayMode> chosen_mode;
    // Cursor moves per second once the mode is set (a kernel that sends cursor events); 0: none.
    unsigned cursor_rate = 0;
    // New pictures per second after the buffer is registered; 0: one picture, then a static desktop.
    unsigned picture_rate = 60;
    // Damage rectangles each grab reports (0 makes every grab fail).
    int grab_rects = 1;
    // After this many successful grabs every further grab fails; nullopt: no limit.
    std::optional<int> successful_grabs;
    // The event queue closes at this time after the connection (the worker died); nullopt: never.
    std::optional<Clock::duration> events_close_after;
    // The desktop switches the output off or on again at these times after the connection (in
    // order), reported as the kernel does: a DPMS or CRTC state event, 0 for on and 3 for off.
    // An output that is off is not drawn: no update becomes ready and grabs fail. Switched on
    // again, it is drawn anew (with picture_rate 0, the k-th switch on shows picture k).
    struct PowerSwitch {
        Clock::duration after;
        bool on;
        evdi_manager::DisplayEvent::Kind signal = evdi_manager::DisplayEvent::Kind::dpms;
    };
    std::vector<PowerSwitch> power_switches;
};

class SimulatedDisplay final : public evdi_manager::DisplayDriver {
public:
    SimulatedDisplay(Clock& clock, SimulatedDisplayConfig config);
    ~SimulatedDisplay() override;

    evdi_manager::DeviceStatus check_device(int card_number) override;
    evdi_manager::LibraryVersion library_version() override;
    std::unique_ptr<evdi_manager::DisplayHandle> open(int card_number) override;

    // The raw framebuffer bytes of picture `index` (stride * height bytes).
    static std::vector<std::uint8_t> picture(std::uint64_t index, int height, int stride);

    // What the daemon did, in order: "open 2", "connect", "start_events", "register_buffer",
    // "unregister_buffer", "stop_events", "disconnect", "close" (requests and grabs not listed).
    std::vector<std::string> calls() const;
    std::vector<std::uint8_t> edid() const;
    std::uint32_t pixel_area_limit() const;
    // The mode the compositor set (nullopt before it did).
    std::optional<evdi_manager::DisplayMode> mode() const;
    // Rule breaches by the caller, in order; empty when every rule was kept.
    std::vector<std::string> violations() const;
    // Events delivered through next_event, by kind.
    std::size_t delivered(evdi_manager::DisplayEvent::Kind kind) const;
    // The moments of every update request, and the picture index of every successful grab (into
    // the buffer named by the last request, as libevdi does).
    std::vector<Clock::time_point> request_times() const;
    std::vector<std::uint64_t> grabbed_pictures() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumenfold::testing
