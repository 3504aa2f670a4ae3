#include "daemon/uinput/trackers.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>

#include "daemon/touch_mapping/coordinate_mapping.h"

namespace lumenfold::uinput {
namespace {

constexpr std::int64_t kUnitsPerNotch = 120;

// Adds one axis: the high-resolution amount, and a notch count once the remainder reaches a notch.
void add_axis(Report& report, std::int32_t amount, std::int32_t& remainder, std::uint16_t hi_res_code, std::uint16_t notch_code) {
    if (amount == 0) return;
    report.add(EV_REL, hi_res_code, amount);
    // The remainder stays below one notch between calls, so the sum fits easily in 64 bits and the
    // notch count and new remainder fit back into 32.
    const std::int64_t sum = static_cast<std::int64_t>(remainder) + amount;
    const std::int64_t notches = sum / kUnitsPerNotch;  // truncates towards zero
    if (notches != 0) report.add(EV_REL, notch_code, static_cast<std::int32_t>(notches));
    remainder = static_cast<std::int32_t>(sum - notches * kUnitsPerNotch);
}

}  // namespace

Report FingerTracker::report(bool down, std::int32_t x, std::int32_t y) {
    Report report;
    if (!down && !finger_down_) return report;
    report.add(EV_ABS, ABS_MT_SLOT, 0);
    report.add(EV_ABS, ABS_MT_POSITION_X, x);
    report.add(EV_ABS, ABS_MT_POSITION_Y, y);
    if (down && !finger_down_) {
        report.add(EV_ABS, ABS_MT_TRACKING_ID, next_tracking_id_);
        report.add(EV_KEY, BTN_TOOL_FINGER, 1);
        report.add(EV_KEY, BTN_TOUCH, 1);
        finger_down_ = true;
        // Ids stay non-negative: -1 means "finger lifted".
        next_tracking_id_ = next_tracking_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_tracking_id_ + 1;
    } else if (!down) {
        report.add(EV_ABS, ABS_MT_TRACKING_ID, -1);
        report.add(EV_KEY, BTN_TOUCH, 0);
        report.add(EV_KEY, BTN_TOOL_FINGER, 0);
        finger_down_ = false;
    }
    report.add_sync();
    return report;
}

std::int32_t pen_pressure_value(float pressure) {
    const std::int32_t value = touch_mapping::round_to_i32(pressure * static_cast<float>(kMaxPenPressure));
    if (value == 0) return 800;
    return std::clamp(value, 100, kMaxPenPressure);
}

Report PenTracker::report(bool down, std::int32_t x, std::int32_t y, std::int32_t pressure_value) {
    Report report;
    if (!down) {
        if (!touching_) return report;
        report.add(EV_KEY, BTN_TOUCH, 0);
        report.add(EV_ABS, ABS_PRESSURE, 0);
        report.add_sync();
        touching_ = false;  // the pen stays in range: BTN_TOOL_PEN is never released
        return report;
    }
    if (!in_range_) {
        // Enter range first, so the desktop sees a hovering pen before the contact.
        report.add(EV_ABS, ABS_X, x);
        report.add(EV_ABS, ABS_Y, y);
        report.add(EV_KEY, BTN_TOOL_PEN, 1);
        report.add_sync();
        in_range_ = true;
    } else if (!touching_ && (x != last_x_ || y != last_y_)) {
        // Hover to the new contact point before touching down.
        report.add(EV_ABS, ABS_X, x);
        report.add(EV_ABS, ABS_Y, y);
        report.add_sync();
    }
    report.add(EV_ABS, ABS_X, x);
    report.add(EV_ABS, ABS_Y, y);
    report.add(EV_ABS, ABS_PRESSURE, pressure_value);
    report.add(EV_KEY, BTN_TOUCH, 1);
    report.add_sync();
    touching_ = true;
    last_x_ = x;
    last_y_ = y;
    return report;
}

Report ScrollAccumulator::report(std::int32_t horizontal, std::int32_t vertical) {
    Report report;
    if (horizontal == 0 && vertical == 0) return report;
    add_axis(report, vertical, vertical_remainder_, REL_WHEEL_HI_RES, REL_WHEEL);
    add_axis(report, horizontal, horizontal_remainder_, REL_HWHEEL_HI_RES, REL_HWHEEL);
    report.add_sync();
    return report;
}

}  // namespace lumenfold::uinput
