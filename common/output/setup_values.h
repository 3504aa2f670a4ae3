#pragma once
// The values a setup run derives from the settings before it hands work to a backend.
#include <cstdint>
#include <string>

#include "common/output/output_types.h"

namespace lumenfold::output {

struct OutputEnv;

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct LogicalSize {
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool operator==(const LogicalSize&) const = default;
};

// X11 scales nothing, and neither does a session that is neither X11 nor a usable Wayland one.
float effective_scale(float display_scale, const UserContext& context);

// Six decimals, as every command line that carries a scale prints it (1.5 -> "1.500000").
std::string scale_text(float scale);

// Pixel size divided by the scale (1.0 when the scale is not positive), rounded, at least 1,
// saturated to signed 32-bit.
LogicalSize logical_size_for_scale(std::uint32_t width, std::uint32_t height, float scale);

// Saturating conversion of a rounded value to signed 32-bit; NaN gives 0.
std::int32_t saturate_i32(double value);

// The position beside `anchor` for a virtual output of the given logical size.
Position position_beside(const DisplayGeometry& anchor, const std::string& placement, std::int32_t logical_width,
                         std::int32_t logical_height);

// `position_beside` of the anchor display the desktop reports for `placement`, logged.
Position placement_position_for_logical_size(const OutputEnv& env, const std::string& placement,
                                             std::int32_t logical_width, std::int32_t logical_height);

}  // namespace lumenfold::output
