/*
 * Bounds frame sides and frame byte counts before they become buffer sizes.
 */
#include "common/geometry/frame_size.h"

#include <algorithm>

namespace lumenfold::geometry {

std::uint32_t clamp_frame_side(std::uint32_t side) { return std::min(side, kMaxFrameSide); }

DisplaySize clamp_frame_size(DisplaySize size) { return {clamp_frame_side(size.width), clamp_frame_side(size.height)}; }

std::optional<std::size_t> frame_byte_count(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    // Each factor is checked first. For example, 3840 x 2160 x 4 returns 33177600, while a side of
    // 9000 returns nothing.
    if (width > kMaxFrameSide || height > kMaxFrameSide || bytes_per_pixel > kMaxBytesPerPixel) return std::nullopt;
    std::size_t row = 0;
    std::size_t total = 0;
    if (__builtin_mul_overflow(width, bytes_per_pixel, &row) || __builtin_mul_overflow(row, height, &total)) return std::nullopt;
    return total;
}

}  // namespace lumenfold::geometry
