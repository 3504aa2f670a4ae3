/*
 * Describes the virtual pen tablet device: its identity, the key and absolute event types it
 * sends, its three pen buttons, and its axes. X and Y span the device size, and pressure runs up
 * to kMaxPenPressure.
 */
#include "daemon/uinput/pen_tablet.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace lumenfold::uinput {
namespace {

constexpr std::uint16_t kPenTabletProduct = 0x0010;

}  // namespace

// A zero width or height is raised to 1 before last_position, so neither axis is built from an
// empty side.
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

}  // namespace lumenfold::uinput
