#pragma once
// A diagnostic picture of the first converted frame of a session, so a user can see what the
// compositor painted ("evdi-first-frame.ppm" in the settings folder). It is a screenshot, so it
// is written only on request: when the environment variable LUMENFOLD_FRAME_DEBUG is present.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace lumenfold::evdi_manager {

inline constexpr const char* kFirstFrameDebugVariable = "LUMENFOLD_FRAME_DEBUG";

bool first_frame_debug_enabled();

// When enabled, writes the image into the desktop user's settings folder; failures are only
// logged.
void write_first_frame_debug_ppm(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::size_t rgb_nonzero_samples);

// Writes <home>/.config/lumenfold/evdi-first-frame.ppm (mode 0600, as the home's owner, never
// through a link at that name).
void write_first_frame_debug_ppm_in(const std::filesystem::path& home, std::span<const std::uint8_t> bgra,
                                    std::uint32_t width, std::uint32_t height, std::size_t rgb_nonzero_samples);

}  // namespace lumenfold::evdi_manager
