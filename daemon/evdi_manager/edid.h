#pragma once
// The EDID that the virtual monitor advertises: one 128-byte EDID 1.4 block whose single
// detailed timing is exactly the session's size at its frame rate.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lumenfold::evdi_manager {

inline constexpr std::size_t kEdidSize = 128;

// The timing of the detailed descriptor. Its pixel clock field holds at most 655.35 MHz: a mode
// that does not fit at the usual blanking gets reduced blanking, and if that is not enough, the
// highest whole refresh rate that fits.
struct EdidTiming {
    std::uint32_t width = 0;   // active pixels, at most geometry::kMaxAdvertisedSide
    std::uint32_t height = 0;
    std::uint32_t horizontal_front_porch = 0, horizontal_sync = 0, horizontal_blanking = 0;
    std::uint32_t vertical_front_porch = 0, vertical_sync = 0, vertical_blanking = 0;
    std::uint32_t refresh_hz = 0;         // the rate the timing advertises
    std::uint32_t pixel_clock_10khz = 0;  // refresh × total pixels / 10000, truncated
};
EdidTiming edid_timing(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);

// The rate a session of this size really gets from its monitor (at most `refresh_hz`).
std::uint32_t advertised_refresh_hz(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);

// Width and height above geometry::kMaxAdvertisedSide (the 12-bit limit of a detailed timing)
// are clamped in the timing but kept in full in the serial-number field.
std::vector<std::uint8_t> generate_custom_edid(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);

}  // namespace lumenfold::evdi_manager
