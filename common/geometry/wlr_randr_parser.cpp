/*
 * Turns wlr-randr's listing into one WlrRandrOutput per output. An unindented line opens a new
 * record, and the indented lines below it fill that record's position, current and preferred mode
 * sizes, current rate, scale and enabled flag. The record being filled is held in an optional and
 * pushed when the next header or the end of input arrives, so outputs keep input order. Indented
 * lines that match no known property, and any that come before the first header, are skipped.
 */
#include "common/geometry/wlr_randr_parser.h"

#include "common/text/text.h"

namespace lumenfold::geometry {
namespace {

// "1920x1080 px, 60.000000 Hz (preferred, current)"; an output without a refresh rate (a
// virtual one) prints no rate: "1920x1080 px (current)".
bool is_mode_line(std::string_view line) {
    // Only the second word is checked, so "1920x1080 px," and "1920x1080 px" both count while
    // "Modes:" or "Scale: 2.000000" do not.
    const auto tokens = text::words(line);
    return tokens.size() >= 2 && (tokens[1] == "px" || tokens[1] == "px,");
}

}  // namespace

DisplayGeometry WlrRandrOutput::logical_geometry() const {
    DisplaySize mode = size().value_or(DisplaySize{0, 0});
    // For example, a 2880x1800 mode with "Scale: 2.000000" gives a 1440x900 logical size; without
    // any mode the 0x0 default is what gets scaled.
    if (scale) mode = scale_size(mode, *scale);
    return {x.value_or(0), y.value_or(0), mode.width, mode.height};
}

std::vector<WlrRandrOutput> parse_wlr_randr_outputs(std::string_view input) {
    std::vector<WlrRandrOutput> outputs;
    std::optional<WlrRandrOutput> current;
    for (const auto raw : text::lines(input)) {
        const auto line = text::trim(raw);
        if (line.empty()) continue;
        // The header test looks at the untrimmed line: any line starting with a space or tab is a
        // property of the open output.
        if (raw.front() != ' ' && raw.front() != '\t') {
            if (current) outputs.push_back(std::move(*current));
            current.emplace();
            current->name = std::string(text::words(line).front());
            continue;
        }
        if (!current) continue;
        if (line.starts_with("Position:")) {
            // 9 is the length of "Position:"; the value is split at its comma, and both halves
            // must parse or the position stays unset.
            const auto value = text::trim(line.substr(9));
            const auto comma = value.find(',');
            if (comma == std::string_view::npos) continue;
            const auto x = parse_i32(text::trim(value.substr(0, comma)));
            const auto y = parse_i32(text::trim(value.substr(comma + 1)));
            if (x && y) {
                current->x = x;
                current->y = y;
            }
        } else if (is_mode_line(line)) {
            const bool is_current = line.find("current") != std::string_view::npos;
            const bool is_preferred = line.find("preferred") != std::string_view::npos;
            // Modes marked neither current nor preferred store nothing.
            if (!is_current && !is_preferred) continue;
            const auto size = parse_size_text(text::words(line).front());
            if (!size) continue;
            if (is_current) {
                current->current_size = size;
                const auto words = text::words(line);
                // In "2880x1800 px, 60.001000 Hz (current)" the words are the size, "px,", the
                // rate and "Hz"; the rate is taken only when the fourth word is "Hz", so a
                // rateless virtual mode leaves current_refresh empty.
                if (words.size() >= 4 && words[3] == "Hz") current->current_refresh = parse_float(words[2]);
            }
            // Only the first preferred mode is kept, while a later mode marked current replaces
            // current_size.
            if (is_preferred && !current->preferred_size) current->preferred_size = size;
        } else if (line.starts_with("Scale:")) {
            const auto tokens = text::words(line);
            if (tokens.size() >= 2) {
                if (const auto scale = parse_float(tokens[1])) current->scale = scale;
            }
        } else if (line.starts_with("Enabled:")) {
            const auto tokens = text::words(line);
            // Any value but "yes" records the output as disabled; without this line enabled stays
            // empty.
            if (tokens.size() >= 2) current->enabled = tokens[1] == "yes";
        }
    }
    // Pushes the last output, since no following header pushed it.
    if (current) outputs.push_back(std::move(*current));
    return outputs;
}

}  // namespace lumenfold::geometry
