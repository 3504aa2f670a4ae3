/*
 * Turns the tree text of gdctl show into records, one line at a time. Before the Logical monitors:
 * header, the parser remembers each connector's current mode. After it, it builds one record per
 * Logical monitor # heading, holding position, scale, transform, primary flag and member
 * connectors. A record is stored when the next heading or the end of input arrives.
 * gnome_real_display_geometries then joins modes and records by connector name.
 */
#include "common/geometry/gdctl_parser.h"

#include <cctype>

#include "common/text/text.h"

namespace lumenfold::geometry {
namespace {

std::string_view first_word(std::string_view text) {
    const auto words = text::words(text);
    return words.empty() ? std::string_view() : words.front();
}

// Returns the line from its first accepted byte. Tree-drawing characters are multi-byte UTF-8
// whose bytes are all above 0x7F, so the ASCII tests below skip them regardless of locale.
std::string_view from_first(std::string_view line, int (*accept)(int)) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (accept(static_cast<unsigned char>(line[i]))) return line.substr(i);
    return {};
}

int is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
int is_ascii_alnum(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after `keyword` when the line contains it.
std::optional<std::string_view> value_after(std::string_view line, std::string_view keyword) {
    // Matches the keyword anywhere in the line, so tree prefixes do not matter; the first
    // occurrence is used.
    const auto at = line.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    return text::trim(line.substr(at + keyword.size()));
}

// Accepts (0, 0) or 0,0; the monitor is changed only when both numbers parse.
bool parse_position(std::string_view value, GnomeLogicalMonitor& monitor) {
    while (!value.empty() && value.front() == '(') value.remove_prefix(1);
    while (!value.empty() && value.back() == ')') value.remove_suffix(1);
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return false;
    const auto x = parse_i32(text::trim(value.substr(0, comma)));
    const auto y = parse_i32(text::trim(value.substr(comma + 1)));
    if (!x || !y) return false;
    monitor.x = *x;
    monitor.y = *y;
    return true;
}

class GdctlShowParser {
public:
    void feed(std::string_view line) {
        // From here on, every line is read as logical data. The remembered connector is cleared so
        // that no later line is taken as its mode.
        if (line.find("Logical monitors:") != std::string_view::npos) {
            store_logical();
            monitor_name_.reset();
            in_logical_ = true;
            return;
        }
        if (in_logical_)
            feed_logical(line);
        else
            feed_physical(line);
    }

    GnomeDisplayState finish() {
        store_logical();
        return std::move(state_);
    }

private:
    void feed_physical(std::string_view line) {
        // The trailing space keeps the Monitors: header from matching, since the character after
        // Monitor there is s.
        if (const auto rest = value_after(line, "Monitor ")) {
            std::string_view name = text::trim(first_word(*rest));
            while (!name.empty() && name.back() == ':') name.remove_suffix(1);
            if (!name.empty()) monitor_name_ = std::string(name);
            expecting_mode_ = false;
            return;
        }
        if (const auto rest = value_after(line, "Current mode")) {
            expecting_mode_ = true;
            take_mode(*rest);  // some versions print the mode on the same line
            return;
        }
        // The mode may sit on a later line; each following line is tried until one holds a mode or
        // a new Monitor heading arrives.
        if (expecting_mode_) take_mode(line);
    }

    void take_mode(std::string_view line) {
        const auto mode = text::trim(first_word(from_first(line, is_ascii_digit)));
        if (mode.find('x') == std::string_view::npos || mode.find('@') == std::string_view::npos || !monitor_name_)
            return;
        state_.current_modes[*monitor_name_] = std::string(mode);
        expecting_mode_ = false;
    }

    void feed_logical(std::string_view line) {
        if (line.find("Logical monitor #") != std::string_view::npos) {
            // Each heading stores the previous record; lines before the first heading are ignored.
            store_logical();
            building_ = GnomeLogicalMonitor{};
            has_building_ = true;
            return;
        }
        if (!has_building_) return;
        // Keywords in this order; a value that does not parse lets the line try the next ones.
        if (const auto value = value_after(line, "Position:"); value && parse_position(*value, building_)) return;
        if (const auto value = value_after(line, "Scale:"); value && !value->empty()) {
            building_.scale = std::string(*value);
            return;
        }
        if (const auto value = value_after(line, "Transform:"); value && !value->empty()) {
            building_.transform = std::string(*value);
            return;
        }
        if (const auto value = value_after(line, "Primary:")) {
            const auto lower = text::to_lower(*value);
            // Yes or true in any case marks the monitor primary; anything else marks it not
            // primary.
            building_.primary = lower == "yes" || lower == "true";
            return;
        }
        if (value_after(line, "Monitors:")) {
            listing_monitors_ = true;
            return;
        }
        // A property list that follows the monitors belongs to the logical monitor, not to it.
        if (value_after(line, "Properties:")) {
            listing_monitors_ = false;
            return;
        }
        if (!listing_monitors_) return;
        // Example: │   └──eDP-1 (Built-in display) yields eDP-1. Words without a hyphen are
        // dropped, so stray lines in the list add nothing.
        const auto words = text::words(from_first(line, is_ascii_alnum));
        if (words.empty()) return;
        // Some gdctl versions repeat the "Monitor" word in this list.
        const auto name = words.front() == "Monitor" && words.size() > 1 ? words[1] : words.front();
        if (name.find('-') != std::string_view::npos) building_.monitors.emplace_back(text::trim(name));
    }

    void store_logical() {
        // Called at every heading and at the end, so the last record is kept; it also ends any
        // monitor listing.
        if (has_building_) state_.logical_monitors.push_back(std::move(building_));
        has_building_ = false;
        listing_monitors_ = false;
    }

    GnomeDisplayState state_;
    // A plain member and a flag: GCC 12 misreports an optional of this record as uninitialised.
    GnomeLogicalMonitor building_;
    bool has_building_ = false;
    std::optional<std::string> monitor_name_;
    bool in_logical_ = false;
    bool expecting_mode_ = false;
    bool listing_monitors_ = false;
};

}  // namespace

GnomeDisplayState parse_gdctl_show(std::string_view input) {
    GdctlShowParser parser;
    for (const auto line : text::lines(input)) parser.feed(line);
    return parser.finish();
}

std::vector<DisplayGeometry> gnome_real_display_geometries(const GnomeDisplayState& state) {
    std::vector<DisplayGeometry> geometries;
    for (const auto& logical : state.logical_monitors) {
        // An unparsable scale counts as 1.0. Every connector of a logical monitor gets that
        // monitor's position, so mirrored monitors share one origin.
        const float scale = parse_float(text::trim(logical.scale)).value_or(1.0f);
        for (const auto& monitor : logical.monitors) {
            if (is_virtual_output_name(monitor)) continue;
            DisplaySize size{1920, 1080};
            if (const auto mode = state.current_modes.find(monitor); mode != state.current_modes.end()) {
                const std::string_view text = mode->second;
                size = parse_size_text(text.substr(0, text.find('@'))).value_or(size);
            }
            size = scale_size(size, scale);
            geometries.push_back({logical.x, logical.y, size.width, size.height});
        }
    }
    return geometries;
}

}  // namespace lumenfold::geometry
