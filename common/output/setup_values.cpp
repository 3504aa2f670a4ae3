/*
 * Computes the numbers a setup run passes to backends. These are the effective scale and its
 * six-decimal text, the logical size a pixel size takes at that scale, and the position beside an
 * anchor display for a placement. Conversions go through saturate_i32, so out-of-range values
 * clamp to the int32 limits instead of overflowing.
 */
#include "common/output/setup_values.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "common/log/log.h"
#include "common/output/output_env.h"
#include "common/text/text.h"

namespace lumenfold::output {

float effective_scale(float display_scale, const UserContext& context) {
    if (context.session_type == "x11") return 1.0f;
    // A session not labelled "wayland" still keeps the configured scale when its WAYLAND_DISPLAY
    // is non-blank.
    if (context.session_type != "wayland" && text::trim(context.wayland_display).empty()) return 1.0f;
    return display_scale;
}

std::string scale_text(float scale) { return fmt::format("{:.6f}", scale); }

std::int32_t saturate_i32(double value) {
    if (std::isnan(value)) return 0;
    // The limits are compared in double before casting, because casting an out-of-range double to
    // int32 is undefined behaviour.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

LogicalSize logical_size_for_scale(std::uint32_t width, std::uint32_t height, float scale) {
    const double s = scale > 0.0f ? static_cast<double>(scale) : 1.0;
    // Each side is divided, rounded to nearest and kept at least 1: 1920 at scale 1.5 gives 1280,
    // and 1 at scale 4 gives 1 instead of 0.
    auto scaled = [s](std::uint32_t v) { return saturate_i32(std::max(std::round(static_cast<double>(v) / s), 1.0)); };
    return {scaled(width), scaled(height)};
}

Position position_beside(const DisplayGeometry& anchor, const std::string& placement, std::int32_t logical_width,
                         std::int32_t logical_height) {
    // The values are widened to 64 bits, so x plus width near the int32 limit cannot overflow
    // before saturating.
    const std::int64_t ax = anchor.x, ay = anchor.y, aw = anchor.width, ah = anchor.height;
    auto clamp = [](std::int64_t v) { return saturate_i32(static_cast<double>(v)); };
    if (placement == "right") return {clamp(ax + aw), clamp(ay)};
    // Above and left subtract the virtual output's own size, while right and below use the
    // anchor's far edge. An anchor at 0,0 of 1920x1080 with logical 1280x800 gives 0,-800 above
    // and 0,1080 below.
    if (placement == "above") return {clamp(ax), clamp(ay - logical_height)};
    if (placement == "below") return {clamp(ax), clamp(ay + ah)};
    // Any placement other than right, above or below is treated as left.
    return {clamp(ax - logical_width), clamp(ay)};
}

Position placement_position_for_logical_size(const OutputEnv& env, const std::string& placement,
                                             std::int32_t logical_width, std::int32_t logical_height) {
    const auto anchor = env.anchor_geometry(placement);
    const auto position = position_beside(anchor, placement, logical_width, logical_height);
    log::daemon().info(
        "Anchoring virtual output {} of real display at {},{} {}x{}; virtual logical size {}x{}, position {},{}",
        placement, anchor.x, anchor.y, anchor.width, anchor.height, logical_width, logical_height, position.x,
        position.y);
    return position;
}

}  // namespace lumenfold::output
