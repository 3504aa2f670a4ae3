#pragma once
// libevdi's C functions over a simulated EVDI device and compositor, for running the daemon's
// libevdi binding (its event queue, worker and callbacks) under test. It keeps the rules the
// kernel module and libevdi enforce, and notes every call that breaks one:
//  - the compositor sets the EDID's preferred mode (or the kernel's fallback) once connected,
//    announced with dpms-on and crtc-on events;
//  - a buffer id is registered once and unregistered once; pixels are grabbed only into a
//    registered buffer of the mode's size, and only after request_update armed the grab (it
//    returned true, or the update-ready event for it was sent);
//  - a grab writes up to kMaxDamageRects rectangles; no call follows evdi_close.
// libevdi's functions carry no context, so one FakeLibevdi exists at a time.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/evdi_manager/libevdi_functions.h"

namespace lumenfold::testing {

struct FakeLibevdiConfig {
    std::map<int, evdi_device_status> cards{{1, AVAILABLE}};
    evdi_lib_version version{1, 12, 0};
    // The format the compositor draws in.
    int bits_per_pixel = 32;
    std::uint32_t pixel_format = 0x34325258;  // XRGB8888
    // Damage rectangles each grab reports (at most kMaxDamageRects).
    int damage_rects = 1;
};

class FakeLibevdi {
public:
    explicit FakeLibevdi(FakeLibevdiConfig config = {});
    ~FakeLibevdi();
    FakeLibevdi(const FakeLibevdi&) = delete;
    FakeLibevdi& operator=(const FakeLibevdi&) = delete;

    const evdi_manager::LibevdiFunctions& functions() const;

    // The compositor draws a new picture: a requested update becomes ready.
    void draw();
    // Events the compositor causes besides mode changes and updates.
    void send_dpms(int mode);
    void send_crtc_state(int state);
    void send_cursor_set(int hot_x, int hot_y, bool enabled);
    void send_cursor_move(int x, int y);

    // Waits (at most `limit`) until the library has handed `count` events in all to the
    // callbacks; false on time-out.
    bool wait_dispatched(std::size_t count, std::chrono::milliseconds limit) const;
    // Events the kernel holds that the library has not read yet.
    std::size_t pending_events() const;
    std::size_t dispatched_events() const;

    // Rule breaches by the caller, in order; empty when every rule was kept.
    std::vector<std::string> violations() const;
    // The calls made, in order, as "open 1", "connect", "register 3", "request 3", "grab 3", ...
    std::vector<std::string> calls() const;
    std::vector<std::uint8_t> edid() const;
    std::optional<evdi_manager::DisplayMode> mode() const;
    // The index of the picture on screen (the first drawn is 1; 0: none yet).
    std::uint64_t picture() const;
    bool handle_open() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace lumenfold::testing
