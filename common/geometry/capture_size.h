#pragma once
#include <cstdint>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

// Rounds a capture size down so that it divides evenly at a fractional scale: the quantum is
// lcm(8, p) for the nearest fraction p/d (d <= 16) of the scale; 8 for a scale that is not a
// finite positive number. 1366x768 at 1.5 -> 1344x768.
DisplaySize quantize_capture_size_for_scale(std::uint32_t width, std::uint32_t height, float scale);

}  // namespace lumenfold::geometry
