#include "daemon/uinput/pen_tablet.h"

#include <linux/input-event-codes.h>

#include <algorithm>

#include "daemon/touch_mapping/coordinate_mapping.h"

namespace lumenfold::uinput {
namespace {

constexpr std::uint16_t kPenTabletProduct = 0x0010;

}  // namespace

DeviceBlueprint pen_tablet_blueprint(std::uint32_t device_width, std::uint32_t device_height) {
    return {
        .identity = {kBusUsb, kVendorId, kPenTabletProduct, kDeviceVersion, "LumenFold Stylus Tablet"},
        .event_types = {EV_KEY, EV_ABS},
        .keys = {BTN_TOUCH, BTN_TOOL_PEN, BTN_STYLUS},
        .axes =
            {
                {.code = ABS_X, .maximum = last_position(std::max(device_width, 1u)), .resolution = kPositionResolution},
                {.code = ABS_Y, .maximum = last_position(std::max(device_height, 1u)), .resolution = kPositionResolution},
                {.code = ABS_PRESSURE, .maximum = kMaxPenPressure},
            },
    };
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

}  // namespace lumenfold::uinput
