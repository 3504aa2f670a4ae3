#pragma once
// Turns one EVDI framebuffer into the frame record the encoder takes: width x height pixels of
// packed BGRA (4 bytes: blue, green, red, fourth), top row first, no row padding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"

namespace lumenfold::evdi_manager {

// `format` is a DRM fourcc, or nullopt when libevdi reported a code the daemon does not know
// (the layout is then inferred from the stride). `destination` is resized to exactly
// width * 4 * height bytes, reusing its memory.
Result<void> copy_evdi_frame_to_bgra(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t stride, std::optional<std::uint32_t> format,
                                     std::vector<std::uint8_t>& destination);
// The same into memory of at least width * 4 * height bytes (an error when it is shorter).
Result<void> copy_evdi_frame_to_bgra(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t stride, std::optional<std::uint32_t> format,
                                     std::span<std::uint8_t> destination);

}  // namespace lumenfold::evdi_manager
