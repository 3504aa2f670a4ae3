/*
 * Maps a client's touch point into the coordinates the touch device reports. Each mapping first
 * clamps the point to the client area. It then either scales the point across a desktop the
 * touchscreen spans, using the offsets read from the process-wide atomics, or undoes a centred,
 * aspect-preserving fit of the primary display. Float results pass through round_to_i32 so that
 * out-of-range values saturate instead of reaching an out-of-range cast.
 */
#include "daemon/touch_mapping/coordinate_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daemon/touch_mapping/input_state.h"

namespace lumenfold::touch_mapping {
namespace {

float as_float(std::uint32_t value) { return static_cast<float>(value); }

std::int32_t clamp_to_extent(std::int32_t value, std::uint32_t extent) {
    // With an empty extent the range is 0 ... 0, so every value becomes 0. The 64-bit arithmetic
    // keeps extent - 1 from wrapping, and since value is already an int32, the clamped result
    // always fits back.
    const std::int64_t last = extent == 0 ? 0 : static_cast<std::int64_t>(extent) - 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, last));
}

// A received coordinate limited to the client area 0 ... extent - 1 (0 for an empty area).
std::uint32_t clamp_to_client_area(std::uint32_t value, std::uint32_t extent) { return extent == 0 ? 0 : std::min(value, extent - 1); }

// A coordinate above INT32_MAX, such as 3000000000, becomes INT32_MAX instead of turning negative
// in the cast.
std::int32_t saturated_i32(std::uint32_t value) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

DesktopMapping current_desktop_mapping() {
    return {TOUCH_OFFSET_X.load(std::memory_order_relaxed), TOUCH_OFFSET_Y.load(std::memory_order_relaxed),
            TOUCH_DESKTOP_W.load(std::memory_order_relaxed), TOUCH_DESKTOP_H.load(std::memory_order_relaxed)};
}

std::int32_t round_to_i32(float value) {
    // Every comparison with NaN is false, so without this check NaN would fall through to the cast
    // below.
    if (std::isnan(value)) return 0;
    const float rounded = std::round(value);  // half away from zero
    // 2^31 is exactly representable as a float; everything at or beyond it saturates.
    if (rounded >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    // -2^31 is exactly INT32_MIN, so the <= comparison still returns the correct value for that
    // boundary.
    if (rounded <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

TouchPoint map_to_desktop(std::uint32_t x, std::uint32_t y, std::uint32_t max_width, std::uint32_t max_height,
                          const DesktopMapping& mapping) {
    x = clamp_to_client_area(x, max_width);
    y = clamp_to_client_area(y, max_height);
    if (mapping.desktop_width == 0 || mapping.desktop_height == 0) return {saturated_i32(x), saturated_i32(y)};
    // The scale is client width per desktop width, and the offset places the point inside the
    // desktop. Example: a 1920-wide client, a 3840-wide desktop and offset 1920 give x_scale 0.5,
    // so x = 100 maps to 0.5 × 2020 = 1010.
    const float x_scale = as_float(max_width) / as_float(mapping.desktop_width);
    const float y_scale = as_float(max_height) / as_float(mapping.desktop_height);
    return {round_to_i32(x_scale * (static_cast<float>(mapping.offset_x) + as_float(x))),
            round_to_i32(y_scale * (static_cast<float>(mapping.offset_y) + as_float(y)))};
}

TouchPoint map_to_mirrored_display(std::uint32_t x, std::uint32_t y, std::uint32_t max_width, std::uint32_t max_height,
                                   std::uint32_t primary_width, std::uint32_t primary_height) {
    x = clamp_to_client_area(x, max_width);
    y = clamp_to_client_area(y, max_height);
    const float pw = as_float(primary_width);
    const float ph = as_float(primary_height);
    const float mw = as_float(max_width);
    const float mh = as_float(max_height);
    float scale = 0.0f;
    float left = 0.0f;
    float top = 0.0f;
    // A primary display wider in aspect than the client fills the client's width, leaving bands
    // above and below; otherwise it fills the height. Example: primary 1920x1080 in a 2000x1200
    // client gives scale 2000/1920 ≈ 1.0417 and top = (1200 − 1125) / 2 = 37.5. A touch at y =
    // 1199 gives (1199 − 37.5) / 1.0417 ≈ 1115, which the clamp then limits to 1079.
    if (pw / ph > mw / mh) {
        scale = mw / pw;
        top = (mh - ph * scale) * 0.5f;
    } else {
        scale = mh / ph;
        left = (mw - pw * scale) * 0.5f;
    }
    return {clamp_to_extent(round_to_i32((as_float(x) - left) / scale), primary_width),
            clamp_to_extent(round_to_i32((as_float(y) - top) / scale), primary_height)};
}

}  // namespace lumenfold::touch_mapping
