#pragma once
// The virtual wheel mouse "LumenFold Mouse": high-resolution scrolling (120 units per notch) with
// whole notches accumulated from the remainders, so slow scrolling still moves by notches.
#include <cstdint>

#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/virtual_device.h"

namespace lumenfold::uinput {

DeviceBlueprint wheel_mouse_blueprint();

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
