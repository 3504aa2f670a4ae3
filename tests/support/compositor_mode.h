#pragma once
// The mode a compositor sets on a monitor that has just been connected, as the test displays
// derive it from the EDID they are given.
#include <cstdint>
#include <span>

#include "daemon/evdi_manager/display_device.h"

namespace lumenfold::testing {

// The EDID's preferred detailed timing, read as the kernel reads it. When the kernel finds no
// usable mode there (an invalid block, or a mode above the connection's pixel area limit, which
// the EVDI connector refuses), the compositor gets the 1024x768 at 60 Hz the kernel offers a
// monitor without EDID.
evdi_manager::DisplayMode compositor_mode(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit,
                                          int bits_per_pixel, std::uint32_t pixel_format);

}  // namespace lumenfold::testing
