#pragma once
// Reads the preferred mode back out of an EDID block, as the kernel and compositors do. Kept apart
// from the EDID writer, which the fuzz build compiles with a compiler that lacks std::expected.
#include <cstdint>
#include <span>

#include "common/result.h"

namespace lumenfold::evdi_manager {

// The preferred mode of an EDID block as the kernel and compositors read it: the first detailed
// timing descriptor, with the refresh rate derived from its pixel clock and totals (rounded to
// the nearest hertz, as DRM does). Whatever a field cannot hold is simply not there: a width
// above 12 bits reads as its low 12 bits.
struct PreferredTiming {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t horizontal_blanking = 0;
    std::uint32_t vertical_blanking = 0;
    std::uint32_t pixel_clock_10khz = 0;
    std::uint32_t refresh_hz = 0;
};
// Fails for a block that is not a valid EDID base block (header, checksum) or whose first
// descriptor is not a timing.
Result<PreferredTiming> decode_preferred_timing(std::span<const std::uint8_t> edid);

}  // namespace lumenfold::evdi_manager
