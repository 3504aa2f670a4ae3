/*
 * Picks the mode a simulated compositor sets on a new monitor: the EDID's preferred timing when it
 * decodes and fits the pixel area limit, else 1024x768 at 60 Hz.
 */
#include "tests/support/compositor_mode.h"

#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/edid_timing.h"

namespace lumenfold::testing {

evdi_manager::DisplayMode compositor_mode(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit,
                                          int bits_per_pixel, std::uint32_t pixel_format) {
    evdi_manager::DisplayMode mode{1024, 768, 60, bits_per_pixel, pixel_format};
    const auto timing = evdi_manager::decode_preferred_timing(edid);
    // The product is formed in 64 bits so a large width times height cannot wrap; a timing whose
    // area equals the limit is accepted.
    if (timing && std::uint64_t{timing->width} * timing->height <= pixel_area_limit) {
        mode.width = static_cast<int>(timing->width);
        mode.height = static_cast<int>(timing->height);
        mode.refresh_rate = static_cast<int>(timing->refresh_hz);
    }
    return mode;
}

}  // namespace lumenfold::testing
