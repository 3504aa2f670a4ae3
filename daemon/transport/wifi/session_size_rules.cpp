/*
 * Turns a requested stream size, scale and encoder choice into the session size and rate, keeping
 * no state, so the same inputs always give the same result wherever they are called.
 * session_frame_size runs the steps in a fixed order. First it optionally shrinks the size by the
 * scale for X11, then applies the software-encoder cap. Next it clamps each side to
 * kMaxAdvertisedSide and quantises for the scale. Last, it asks the EDID code which refresh rate
 * that size really carries.
 */
#include "daemon/transport/wifi/session_size_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/geometry/capture_size.h"
#include "common/geometry/frame_size.h"
#include "daemon/evdi_manager/edid.h"

namespace lumenfold::transport::wifi {
namespace {

// The pixel budget of a 3840x2160 frame is 8,294,400 pixels. A larger area is shrunk by the square
// root of the ratio, so both sides scale alike.
constexpr std::uint64_t kSoftwarePixelLimit = 3840ull * 2160ull;
// The monitor's own limit: a software session is never capped to a size the monitor cannot show.
constexpr std::uint32_t kSoftwareSideLimit = geometry::kMaxAdvertisedSide;
constexpr std::uint32_t kSoftwareMaxFps = 240;

// Half away from zero, saturated to the unsigned 32-bit range.
std::uint32_t round_to_u32(double value) {
    const double rounded = std::round(value);
    // The negated comparison sends NaN to 0, along with zero and negative values.
    if (!(rounded > 0.0)) return 0;
    // Values at or above 4294967295 would overflow the cast, so they saturate instead.
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// Any value below 16 gives 8, so the result is never below 8. Larger values drop their remainder,
// e.g. 1083 becomes 1080.
std::uint32_t down_to_multiple_of_8(std::uint32_t value) { return value < 16 ? 8 : value - value % 8; }

// Widened to 64 bits before multiplying, since two 32-bit sides can overflow a 32-bit product.
std::uint64_t area(std::uint32_t width, std::uint32_t height) { return std::uint64_t{width} * height; }

}  // namespace

bool scales_differ(float a, float b) { return std::fabs(a - b) > kScaleTolerance; }

bool is_software_encoder_mode(std::string_view encoder_mode) { return encoder_mode == "software" || encoder_mode == "sw"; }

float normalize_gnome_scale(float scale) {
    // Scales that are not finite or lie outside 1 to 4 fall back to 1 rather than being clamped.
    // In-range scales snap to the nearest quarter, e.g. 1.3 gives round(5.2)/4 = 1.25.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 4.0f) return 1.0f;
    return std::clamp(std::round(4.0f * scale) / 4.0f, 1.0f, 4.0f);
}

geometry::DisplaySize x11_physical_size(geometry::DisplaySize size, float scale) {
    if (!(scale > 1.0f)) return size;
    // Example: 2560x1600 at scale 1.25 becomes 2048x1280.
    return {round_to_u32(size.width / static_cast<double>(scale)), round_to_u32(size.height / static_cast<double>(scale))};
}

SizeAndRate cap_for_software_encoding(SizeAndRate requested) {
    // Zero sides are raised to 1 so the area and the ratios stay defined.
    const std::uint32_t width = std::max<std::uint32_t>(requested.width, 1);
    const std::uint32_t height = std::max<std::uint32_t>(requested.height, 1);
    const double pixels = static_cast<double>(area(width, height));
    // Example: 5120x2880 is 14,745,600 pixels, and sqrt(8,294,400/14,745,600) = 0.75 gives
    // 3840x2160.
    const double by_area = area(width, height) <= kSoftwarePixelLimit ? 1.0 : std::sqrt(kSoftwarePixelLimit / pixels);
    const std::uint32_t longer = std::max(width, height);
    const double by_side = longer <= kSoftwareSideLimit ? 1.0 : static_cast<double>(kSoftwareSideLimit) / longer;
    // The stricter of the two factors wins, and the 1.0 keeps any factor from enlarging the size.
    const double factor = std::min({by_area, by_side, 1.0});

    SizeAndRate capped;
    capped.width = down_to_multiple_of_8(std::max<std::uint32_t>(round_to_u32(width * factor), 1));
    capped.height = down_to_multiple_of_8(std::max<std::uint32_t>(round_to_u32(height * factor), 1));
    // Rounding up can leave the result just over a limit: trim the longer side until it fits.
    while (std::max(capped.width, capped.height) > kSoftwareSideLimit || area(capped.width, capped.height) > kSoftwarePixelLimit) {
        // Width is trimmed while it is the longer or equal side. The break stops the loop once
        // neither side can shrink further.
        if (capped.width >= capped.height && capped.width >= 3) capped.width -= 2;
        else if (capped.height > 2) capped.height -= 2;
        else break;
    }
    // A requested rate of 0 becomes 1, and anything above 240 becomes 240.
    capped.fps = std::min(std::max<std::uint32_t>(requested.fps, 1), kSoftwareMaxFps);
    return capped;
}

SizeAndRate session_frame_size(SizeAndRate requested, float scale, bool x11_physical_scaling, bool software_encoding) {
    SizeAndRate size = requested;
    // The X11 shrink comes first, so the software cap and the side clamp see the smaller physical
    // size.
    if (x11_physical_scaling) {
        const auto physical = x11_physical_size({size.width, size.height}, scale);
        size.width = physical.width;
        size.height = physical.height;
    }
    if (software_encoding) size = cap_for_software_encoding(size);
    // No larger than the virtual monitor can advertise (which is below the largest frame).
    const std::uint32_t width = std::min(size.width, geometry::kMaxAdvertisedSide);
    const std::uint32_t height = std::min(size.height, geometry::kMaxAdvertisedSide);
    // The rate is looked up from the quantised size, not the requested one.
    const auto quantized = geometry::quantize_capture_size_for_scale(width, height, scale);
    // The rate is the one the monitor's timing really carries at this size.
    return {quantized.width, quantized.height, evdi_manager::advertised_refresh_hz(quantized.width, quantized.height, size.fps)};
}

}  // namespace lumenfold::transport::wifi
