#pragma once
// The virtual wheel mouse "LumenFold Mouse": high-resolution scrolling (120 units per notch) with
// whole notches accumulated from the remainders, so slow scrolling still moves by notches.
#include <cstdint>

#include "daemon/uinput/trackers.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

DeviceBlueprint wheel_mouse_blueprint();

}  // namespace lumenfold::uinput
