#pragma once
// The virtual pen tablet "LumenFold Stylus Tablet": hover, contact with pressure, lift.
#include <cstdint>

#include "daemon/uinput/trackers.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

DeviceBlueprint pen_tablet_blueprint(std::uint32_t device_width, std::uint32_t device_height);

}  // namespace lumenfold::uinput
