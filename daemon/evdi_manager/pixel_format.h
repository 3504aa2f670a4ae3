#pragma once
// DRM fourcc pixel formats as libevdi reports them in a mode (evdi_mode.pixel_format).
#include <cstdint>
#include <optional>
#include <string>

namespace lumenfold::evdi_manager::pixel_format {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8) | (static_cast<std::uint32_t>(c) << 16) |
           (static_cast<std::uint32_t>(d) << 24);
}

// 8-bit channels in 32 bits. The name lists the channels from the word's high bits to its low
// bits, so XRGB8888 sits in memory as blue, green, red, padding.
inline constexpr std::uint32_t XRGB8888 = fourcc('X', 'R', '2', '4');
inline constexpr std::uint32_t ARGB8888 = fourcc('A', 'R', '2', '4');
inline constexpr std::uint32_t XBGR8888 = fourcc('X', 'B', '2', '4');
inline constexpr std::uint32_t ABGR8888 = fourcc('A', 'B', '2', '4');
inline constexpr std::uint32_t RGBX8888 = fourcc('R', 'X', '2', '4');
inline constexpr std::uint32_t RGBA8888 = fourcc('R', 'A', '2', '4');
inline constexpr std::uint32_t BGRX8888 = fourcc('B', 'X', '2', '4');
inline constexpr std::uint32_t BGRA8888 = fourcc('B', 'A', '2', '4');
// 10-bit channels in 32 bits.
inline constexpr std::uint32_t XRGB2101010 = fourcc('X', 'R', '3', '0');
inline constexpr std::uint32_t ARGB2101010 = fourcc('A', 'R', '3', '0');
inline constexpr std::uint32_t XBGR2101010 = fourcc('X', 'B', '3', '0');
inline constexpr std::uint32_t ABGR2101010 = fourcc('A', 'B', '3', '0');
inline constexpr std::uint32_t RGBX1010102 = fourcc('R', 'X', '3', '0');
inline constexpr std::uint32_t RGBA1010102 = fourcc('R', 'A', '3', '0');
inline constexpr std::uint32_t BGRX1010102 = fourcc('B', 'X', '3', '0');
inline constexpr std::uint32_t BGRA1010102 = fourcc('B', 'A', '3', '0');
// 24 and 16 bits.
inline constexpr std::uint32_t RGB888 = fourcc('R', 'G', '2', '4');
inline constexpr std::uint32_t BGR888 = fourcc('B', 'G', '2', '4');
inline constexpr std::uint32_t RGB565 = fourcc('R', 'G', '1', '6');
inline constexpr std::uint32_t BGR565 = fourcc('B', 'G', '1', '6');

// The format as the daemon knows it, or nullopt for a code it does not recognise (the frame
// conversion then infers the layout from the stride).
std::optional<std::uint32_t> recognise(std::uint32_t code);

// "XRGB8888" for known codes, the four characters of other printable codes, else 0xHHHHHHHH.
std::string name(std::uint32_t code);
// As name(), with "unknown" for an absent format.
std::string name(std::optional<std::uint32_t> code);

}  // namespace lumenfold::evdi_manager::pixel_format
