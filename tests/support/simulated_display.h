#pragma once
// A virtual display for tests, behind the same seam as libevdi (DisplayDriver / DisplayHandle).
// Time comes from a Clock, so a ManualClock runs seconds of compositor behaviour instantly:
// the compositor sets a mode a chosen time after the connection (or never), and draws a known
// moving picture at a chosen rate, or once and then never again (a static desktop).
#include <cstdint>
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
    // When the compositor sets `mode` after the connection; nullopt: never.
    std::optional<Clock::duration> mode_delay = std::chrono::milliseconds(200);
    evdi_manager::DisplayMode mode{1920, 1080, 60, 32, evdi_manager::pixel_format::XRGB8888};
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
    // The moments of every update request, and the picture index of every successful grab (into
    // the buffer named by the last request, as libevdi does).
    std::vector<Clock::time_point> request_times() const;
    std::vector<std::uint64_t> grabbed_pictures() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumenfold::testing
