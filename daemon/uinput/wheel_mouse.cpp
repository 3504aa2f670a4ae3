#include "daemon/uinput/wheel_mouse.h"

#include <linux/input-event-codes.h>

namespace lumenfold::uinput {
namespace {

constexpr std::uint16_t kWheelMouseProduct = 0x0011;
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

DeviceBlueprint wheel_mouse_blueprint() {
    return {
        .identity = {kBusUsb, kVendorId, kWheelMouseProduct, kDeviceVersion, "LumenFold Mouse"},
        .event_types = {EV_KEY, EV_REL},
        .keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE},
        .relative_codes = {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES},
    };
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
