#pragma once
// The virtual touchscreen "LumenFold Touchscreen": one multi-touch slot, so one finger at a time.
#include <cstdint>
#include <optional>

#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

// Axes span the device size; the single-touch ABS_X/ABS_Y are advertised but never reported.
DeviceBlueprint touchscreen_blueprint(std::uint32_t device_width, std::uint32_t device_height);

// Finger state and its reports.
class FingerTracker {
public:
    // `first_tracking_id`: the id of the first touch (0 on a fresh device).
    explicit FingerTracker(std::int32_t first_tracking_id = 0) : next_tracking_id_(first_tracking_id) {}

    // The records for a finger down (contact or move) or up at (x, y); empty when there is
    // nothing to report (up without a finger down). The state changes before anything is written.
    Report report(bool down, std::int32_t x, std::int32_t y);

    bool finger_down() const { return finger_down_; }

private:
    std::int32_t next_tracking_id_;
    bool finger_down_ = false;
};

}  // namespace lumenfold::uinput
