/*
 * Describes the virtual mouse as data for create_virtual_device: wheel and high-resolution wheel
 * axes for ScrollAccumulator's reports, plus left, right and middle buttons.
 */
#include "daemon/uinput/wheel_mouse.h"

#include <linux/input-event-codes.h>

namespace lumenfold::uinput {
namespace {

constexpr std::uint16_t kWheelMouseProduct = 0x0011;

}  // namespace

DeviceBlueprint wheel_mouse_blueprint() {
    return {
        .identity = {kBusUsb, kVendorId, kWheelMouseProduct, kDeviceVersion, "LumenFold Mouse"},
        .event_types = {EV_KEY, EV_REL},
        .keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE},
        .relative_codes = {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES},
    };
}

}  // namespace lumenfold::uinput
