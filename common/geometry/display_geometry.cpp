/*
 * Helpers for display geometry: recognising the virtual output's name, dividing sizes by a scale
 * factor, and strict parsing of integers, floats and "WxH" sizes. The parsers accept one leading
 * plus, reject trailing text and reject values out of range.
 */
#include "common/geometry/display_geometry.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/text/text.h"

namespace lumenfold::geometry {
namespace {

std::uint32_t divide_by_scale(std::uint32_t value, double scale) {
    // The floor of value / scale is clamped to [1, u32 max], and NaN lands on 1; 1366 at 1.5 gives
    // 910.
    const double divided = std::floor(static_cast<double>(value) / scale);
    if (!(divided >= 1.0)) return 1;
    if (divided >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(divided);
}

template <typename Int>
std::optional<Int> parse_integer(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (allow_minus && !text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // A second sign after the one stripped is rejected, so "+-5" and "--5" fail.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // A negative magnitude may reach max + 1, so "-2147483648" parses; it is negated through
        // int64 so the negation cannot overflow.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + 1) return std::nullopt;
        return static_cast<Int>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(magnitude);
}

}  // namespace

bool is_virtual_output_name(std::string_view name) {
    if (!name.starts_with(kVirtualOutputName)) return false;
    // Matches the bare name or the name followed by '-' and a suffix; a longer name that merely
    // shares the prefix does not match.
    return name.size() == kVirtualOutputName.size() || name[kVirtualOutputName.size()] == '-';
}

DisplaySize scale_size(DisplaySize size, double scale) {
    // A non-positive or NaN scale returns the size unchanged.
    if (!(scale > 0.0)) return size;
    return {divide_by_scale(size.width, scale), divide_by_scale(size.height, scale)};
}

DisplayGeometry scale_geometry(DisplayGeometry geometry, double scale) {
    const auto size = scale_size({geometry.width, geometry.height}, scale);
    // The position is kept; only width and height are divided by the scale.
    return {geometry.x, geometry.y, size.width, size.height};
}

std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_integer<std::int32_t>(text, true); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_integer<std::uint32_t>(text, false); }

std::optional<float> parse_float(std::string_view text) {
    // One leading '+' is dropped because from_chars does not accept it.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<DisplaySize> parse_size_text(std::string_view text) {
    // The text is split at the first 'x' and each side is trimmed, so " 1920 x 1080" gives
    // 1920x1080; an empty side such as "1920x" fails.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parse_u32(text::trim(text.substr(0, x)));
    const auto height = parse_u32(text::trim(text.substr(x + 1)));
    if (!width || !height) return std::nullopt;
    return DisplaySize{*width, *height};
}

}  // namespace lumenfold::geometry
