#pragma once
// The state of the finger, the pen and the wheel, and the report each change produces. Pure: the
// devices write the reports (uinput_device.h).
#include <cstdint>

#include "daemon/uinput/report.h"

namespace lumenfold::uinput {

inline constexpr std::int32_t kMaxPenPressure = 1024;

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

// Whole wheel notches from high-resolution amounts (120 units per notch), the remainders kept so
// slow scrolling still moves by notches.
class ScrollAccumulator {
public:
    // Records for a scroll by the horizontal and vertical amounts; empty when both are 0.
    Report report(std::int32_t horizontal, std::int32_t vertical);

    std::int32_t vertical_remainder() const { return vertical_remainder_; }
    std::int32_t horizontal_remainder() const { return horizontal_remainder_; }

private:
    std::int32_t vertical_remainder_ = 0;
    std::int32_t horizontal_remainder_ = 0;
};

}  // namespace lumenfold::uinput
