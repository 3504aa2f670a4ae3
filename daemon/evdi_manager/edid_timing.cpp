/*
 * Checks that a buffer is an EDID base block (at least 128 bytes, the fixed eight-byte header, and
 * a byte sum divisible by 256), then decodes its first detailed timing descriptor into a
 * PreferredTiming, deriving the refresh rate from the pixel clock and the total pixel count.
 */
#include "daemon/evdi_manager/edid_timing.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "daemon/evdi_manager/edid.h"

namespace lumenfold::evdi_manager {
namespace {

constexpr std::size_t kTiming = 54;  // the first detailed timing descriptor

}  // namespace

Result<PreferredTiming> decode_preferred_timing(std::span<const std::uint8_t> edid) {
    constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < kEdidSize) return fail("EDID block too short: " + std::to_string(edid.size()) + " bytes");
    if (!std::equal(kHeader.begin(), kHeader.end(), edid.begin())) return fail("EDID header missing");
    // Only the first 128 bytes are summed, so any extension blocks after the base block do not
    // affect this check.
    if (std::accumulate(edid.begin(), edid.begin() + kEdidSize, 0u) % 256 != 0) return fail("EDID checksum mismatch");
    const auto d = edid.subspan(kTiming, 18);
    PreferredTiming timing;
    timing.pixel_clock_10khz = d[0] | (std::uint32_t{d[1]} << 8);
    if (timing.pixel_clock_10khz == 0) return fail("EDID has no detailed timing");
    // Each size is 12 bits: the low byte, and a nibble of the shared byte that follows.
    timing.width = d[2] | ((std::uint32_t{d[4]} & 0xf0) << 4);
    timing.horizontal_blanking = d[3] | ((std::uint32_t{d[4]} & 0x0f) << 8);
    timing.height = d[5] | ((std::uint32_t{d[7]} & 0xf0) << 4);
    timing.vertical_blanking = d[6] | ((std::uint32_t{d[7]} & 0x0f) << 8);
    const std::uint64_t total = std::uint64_t{timing.width + timing.horizontal_blanking} * (timing.height + timing.vertical_blanking);
    if (total == 0) return fail("EDID detailed timing has no pixels");
    // Adding total / 2 rounds to the nearest hertz: a clock of 13850 (138.5 MHz) over 2080 × 1111
    // = 2,310,880 pixels gives about 59.93, which reads as 60.
    timing.refresh_hz = static_cast<std::uint32_t>((std::uint64_t{timing.pixel_clock_10khz} * 10000 + total / 2) / total);
    return timing;
}

}  // namespace lumenfold::evdi_manager
