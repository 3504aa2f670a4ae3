/*
 * Describes the virtual touchscreen as a DeviceBlueprint that create_virtual_device turns into
 * uinput requests. The axis ranges come from the device size given by the caller, so nothing here
 * talks to the kernel.
 */
#include "daemon/uinput/touchscreen.h"

#include <linux/input-event-codes.h>

#include <limits>

namespace lumenfold::uinput {
namespace {

// Sets this device apart from the wheel mouse (0x0011), which shares the same bus, vendor and
// version.
constexpr std::uint16_t kTouchscreenProduct = 0x0012;

}  // namespace

DeviceBlueprint touchscreen_blueprint(std::uint32_t device_width, std::uint32_t device_height) {
    // A 1920x1080 device gives position maxima 1919 and 1079 through last_position, and a zero
    // size gives 0. ABS_MT_SLOT keeps the default range 0..0, which allows only one slot.
    const std::int32_t max_x = last_position(device_width);
    const std::int32_t max_y = last_position(device_height);
    return {
        .identity = {kBusUsb, kVendorId, kTouchscreenProduct, kDeviceVersion, "LumenFold Touchscreen"},
        .event_types = {EV_KEY, EV_ABS},
        .keys = {BTN_TOUCH, BTN_TOOL_FINGER},
        .properties = {INPUT_PROP_DIRECT},
        .axes =
            {
                {.code = ABS_MT_SLOT},
                {.code = ABS_MT_POSITION_X, .maximum = max_x, .resolution = kPositionResolution},
                {.code = ABS_MT_POSITION_Y, .maximum = max_y, .resolution = kPositionResolution},
                {.code = ABS_X, .maximum = max_x, .resolution = kPositionResolution},
                {.code = ABS_Y, .maximum = max_y, .resolution = kPositionResolution},
                {.code = ABS_MT_TRACKING_ID, .maximum = std::numeric_limits<std::int32_t>::max()},
            },
    };
}

}  // namespace lumenfold::uinput
