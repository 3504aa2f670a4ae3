#pragma once
// The virtual touchscreen "LumenFold Touchscreen": one multi-touch slot, so one finger at a time.
#include <cstdint>

#include "daemon/uinput/trackers.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

// Axes span the device size; the single-touch ABS_X/ABS_Y are advertised but never reported.
DeviceBlueprint touchscreen_blueprint(std::uint32_t device_width, std::uint32_t device_height);

}  // namespace lumenfold::uinput
