#pragma once
// The EDID that the virtual monitor advertises: one 128-byte EDID 1.4 block whose single
// detailed timing is exactly the session's size at its frame rate.
#include <array>
#include <cstdint>
#include <vector>

namespace lumenfold::evdi_manager {

inline constexpr std::size_t kEdidSize = 128;

// Width and height above 4095 (the 12-bit limit of a detailed timing) are clamped in the timing
// but kept in full in the serial-number field.
std::vector<std::uint8_t> generate_custom_edid(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);

}  // namespace lumenfold::evdi_manager
