#pragma once
// Rectangles and sizes in the desktop's logical coordinates (pixels divided by the scale).
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenfold::geometry {

// The connector of the virtual monitor; excluded from every "real display" answer.
inline constexpr std::string_view kVirtualOutputName = "DVI-I-1";

// Whether a desktop tool's output name is the virtual monitor: "DVI-I-1", or a longer name that
// X11 drivers give the same connector ("DVI-I-1-1"). "DVI-I-10" is another connector.
bool is_virtual_output_name(std::string_view name);

struct DisplayGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const DisplayGeometry&) const = default;
};

struct DisplaySize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const DisplaySize&) const = default;
};

// Each dimension divided by `scale`, rounded down, at least 1, saturated; unchanged when the
// scale is 0, negative or not a number.
DisplaySize scale_size(DisplaySize size, double scale);
DisplayGeometry scale_geometry(DisplayGeometry geometry, double scale);

// Integer texts as the tool parsers read them: decimal, an optional leading '+' (and '-' for the
// signed form), must fit the type.
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
// A decimal float ("2", "1.5", "1.7475727796554565"); whole text must be consumed.
std::optional<float> parse_float(std::string_view text);

// "2560x1440" -> 2560 x 1440 (each part trimmed).
std::optional<DisplaySize> parse_size_text(std::string_view text);

}  // namespace lumenfold::geometry
