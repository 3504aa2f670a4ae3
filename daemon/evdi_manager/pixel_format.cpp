/*
 * Names DRM pixel format codes for messages. A table of known codes gives the name, and any other
 * code is spelled from its bytes or shown in hex. recognise accepts only codes in the table.
 */
#include "daemon/evdi_manager/pixel_format.h"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace lumenfold::evdi_manager::pixel_format {
namespace {

struct Known {
    std::uint32_t code;
    std::string_view name;
};

// The formats the conversion handles, and other DRM formats a compositor may report (recognised,
// so that they fail with a clear message instead of being guessed from the stride).
constexpr std::array kKnown = {
    Known{XRGB8888, "XRGB8888"},       Known{ARGB8888, "ARGB8888"},       Known{XBGR8888, "XBGR8888"},
    Known{ABGR8888, "ABGR8888"},       Known{RGBX8888, "RGBX8888"},       Known{RGBA8888, "RGBA8888"},
    Known{BGRX8888, "BGRX8888"},       Known{BGRA8888, "BGRA8888"},       Known{XRGB2101010, "XRGB2101010"},
    Known{ARGB2101010, "ARGB2101010"}, Known{XBGR2101010, "XBGR2101010"}, Known{ABGR2101010, "ABGR2101010"},
    Known{RGBX1010102, "RGBX1010102"}, Known{RGBA1010102, "RGBA1010102"}, Known{BGRX1010102, "BGRX1010102"},
    Known{BGRA1010102, "BGRA1010102"}, Known{RGB888, "RGB888"},           Known{BGR888, "BGR888"},
    Known{RGB565, "RGB565"},           Known{BGR565, "BGR565"},
    Known{fourcc('C', '8', ' ', ' '), "C8"},
    Known{fourcc('R', 'G', 'B', '8'), "RGB332"},
    Known{fourcc('X', 'R', '1', '2'), "XRGB4444"},
    Known{fourcc('A', 'R', '1', '2'), "ARGB4444"},
    Known{fourcc('X', 'R', '1', '5'), "XRGB1555"},
    Known{fourcc('A', 'R', '1', '5'), "ARGB1555"},
    Known{fourcc('X', 'R', '4', 'H'), "XRGB16161616F"},
    Known{fourcc('A', 'R', '4', 'H'), "ARGB16161616F"},
    Known{fourcc('Y', 'U', 'Y', 'V'), "YUYV"},
    Known{fourcc('N', 'V', '1', '2'), "NV12"},
};

}  // namespace

// A linear search over the table. A found code is returned unchanged, so the result only tells
// whether it is known.
std::optional<std::uint32_t> recognise(std::uint32_t code) {
    for (const auto& known : kKnown)
        if (known.code == code) return code;
    return std::nullopt;
}

std::string name(std::uint32_t code) {
    for (const auto& known : kKnown)
        if (known.code == code) return std::string(known.name);
    std::string chars;
    // Bytes are read from the lowest up, so 0x44434241 gives 'A', 'B', 'C', 'D' and the name
    // "ABCD".
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xff);
        // A single non-printable byte turns the whole name into hex: 0x00000001 fails on its first
        // byte and yields "0x00000001".
        if (c < 0x20 || c > 0x7e) return fmt::format("0x{:08X}", code);
        chars.push_back(c);
    }
    return chars;
}

std::string name(std::optional<std::uint32_t> code) { return code ? name(*code) : std::string("unknown"); }

}  // namespace lumenfold::evdi_manager::pixel_format
