#pragma once
// The largest frame the daemon captures, converts and encodes. Sizes come from the network, the
// settings file and the compositor: each is bounded here before it becomes an allocation.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

// Neither side of a streamed frame exceeds this (8192 x 8192 BGRA is 256 MiB).
inline constexpr std::uint32_t kMaxFrameSide = 8192;
// Neither side of the virtual monitor exceeds this: the 12-bit size fields of an EDID timing end
// here, and a session larger than its monitor would never get the mode it expects.
inline constexpr std::uint32_t kMaxAdvertisedSide = 4095;
// The widest pixel that a framebuffer format uses (16-bit floats, four channels).
inline constexpr std::uint32_t kMaxBytesPerPixel = 8;

// Each side limited to kMaxFrameSide.
std::uint32_t clamp_frame_side(std::uint32_t side);
DisplaySize clamp_frame_size(DisplaySize size);

// width x height x bytes_per_pixel, multiplied with overflow checks; nothing when a side exceeds
// kMaxFrameSide, the pixel exceeds kMaxBytesPerPixel or the product does not fit.
std::optional<std::size_t> frame_byte_count(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

}  // namespace lumenfold::geometry
