#pragma once
// From the client's touch coordinates to the coordinates the touchscreen and pen report.
// All arithmetic is in 32-bit floats, rounding half away from zero, as the client and the desktop
// mapping agree on it.
#include <cstdint>

namespace lumenfold::touch_mapping {

struct TouchPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const TouchPoint&) const = default;
};

// Where the virtual output lies on a desktop that the touchscreen spans. A zero width or height
// means the touchscreen covers the virtual output only.
struct DesktopMapping {
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
    std::uint32_t desktop_width = 0;
    std::uint32_t desktop_height = 0;
};

// The process-wide values of input_state.h, read now.
DesktopMapping current_desktop_mapping();

// Round half away from zero to a signed 32-bit value; saturating, NaN gives 0.
std::int32_t round_to_i32(float value);

// Both mappings first limit the point to the client area (0 ... max width - 1, 0 ... max height - 1):
// a peer may send any 32-bit coordinates.

// Desktop mapping: the client area (max width x max height) stands for the virtual output, placed
// at the offset inside a desktop of the given size. Without a desktop size the point is only limited.
TouchPoint map_to_desktop(std::uint32_t x, std::uint32_t y, std::uint32_t max_width, std::uint32_t max_height,
                          const DesktopMapping& mapping);

// Mirror mapping: the primary display (primary width x primary height) is fitted into the client
// area keeping its aspect ratio and centred; the point is taken back into the primary display and
// clamped to it.
TouchPoint map_to_mirrored_display(std::uint32_t x, std::uint32_t y, std::uint32_t max_width, std::uint32_t max_height,
                                   std::uint32_t primary_width, std::uint32_t primary_height);

}  // namespace lumenfold::touch_mapping
