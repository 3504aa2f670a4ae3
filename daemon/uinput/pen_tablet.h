#pragma once
// The virtual pen tablet "LumenFold Stylus Tablet": hover, contact with pressure, lift.
#include <cstdint>

#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

inline constexpr std::int32_t kMaxPenPressure = 1024;

DeviceBlueprint pen_tablet_blueprint(std::uint32_t device_width, std::uint32_t device_height);

// The pressure value reported for a client pressure (normally 0 to 1): scaled to 0..1024; a
// pressure of exactly 0 (clients that send no pressure) becomes a firm 800, anything else at
// least 100 so light strokes still draw.
std::int32_t pen_pressure_value(float pressure);

// Pen state and its reports. The pen enters range at its first contact and never leaves it.
class PenTracker {
public:
    // Records for a pen contact (down) or lift at (x, y) with the pressure value; empty when there
    // is nothing to report (a lift while not touching). The state changes before anything is written.
    Report report(bool down, std::int32_t x, std::int32_t y, std::int32_t pressure_value);

    bool in_range() const { return in_range_; }
    bool touching() const { return touching_; }

private:
    std::int32_t last_x_ = -1;
    std::int32_t last_y_ = -1;
    bool in_range_ = false;
    bool touching_ = false;
};

}  // namespace lumenfold::uinput
