#pragma once
// A diagnostic picture of the first converted frame of a session, so a user can see what the
// compositor painted ("evdi-first-frame.ppm" in the settings folder).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace lumenfold::evdi_manager {

// Writes the image into the desktop user's settings folder; failures are only logged.
void write_first_frame_debug_ppm(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::size_t rgb_nonzero_samples);

// The same under a given home: <home>/.config/lumenfold/evdi-first-frame.ppm.
void write_first_frame_debug_ppm_in(const std::filesystem::path& home, std::span<const std::uint8_t> bgra,
                                    std::uint32_t width, std::uint32_t height, std::size_t rgb_nonzero_samples);

}  // namespace lumenfold::evdi_manager
