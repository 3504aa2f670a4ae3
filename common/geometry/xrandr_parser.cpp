/*
 * Reads "xrandr --query" text. The header line of a connected output gives its name, primary flag,
 * geometry and mode size, and the indented mode lines that follow give the current refresh rate.
 * The in_connected flag ties those mode lines to the last pushed output. Every unindented line
 * clears it, so modes listed under disconnected outputs or the screen line are ignored.
 */
#include "common/geometry/xrandr_parser.h"

#include <algorithm>

#include "common/text/text.h"

namespace lumenfold::geometry {

std::optional<DisplayGeometry> parse_xrandr_output_geometry(std::string_view line) {
    for (const auto token : text::words(line)) {
        // Plain sizes such as "1920x1080" lack two '+' and are passed over; the first token that
        // qualifies decides the result.
        if (token.find('x') == std::string_view::npos || std::count(token.begin(), token.end(), '+') < 2) continue;
        // "WxH+X+Y"; a negative offset prints as "+-1920".
        const auto first_plus = token.find('+');
        const auto second_plus = token.find('+', first_plus + 1);
        // A third '+' returns nothing instead of trying later tokens. For "2560x1440+-1920+0" the
        // slices are "2560x1440", "-1920" and "0".
        if (token.find('+', second_plus + 1) != std::string_view::npos) return std::nullopt;
        const auto x = parse_i32(token.substr(first_plus + 1, second_plus - first_plus - 1));
        const auto y = parse_i32(token.substr(second_plus + 1));
        const auto size = parse_size_text(token.substr(0, first_plus));
        if (!x || !y || !size) return std::nullopt;
        return DisplayGeometry{*x, *y, size->width, size->height};
    }
    return std::nullopt;
}

namespace {

// "   1920x1080     60.00*+  59.94": the rate marked current.
std::optional<float> current_rate(std::string_view mode_line) {
    for (const auto token : text::words(mode_line)) {
        const auto star = token.find('*');
        if (star == std::string_view::npos) continue;
        // The rate is the text before the star: "60.00*+" gives 60.00, and the first starred token
        // wins.
        return parse_float(token.substr(0, star));
    }
    return std::nullopt;
}

}  // namespace

std::vector<XrandrConnectedOutput> parse_xrandr_connected_outputs(std::string_view text) {
    std::vector<XrandrConnectedOutput> outputs;
    bool in_connected = false;  // mode lines below belong to the last connected output
    for (const auto line : text::lines(text)) {
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // A mode line without a star yields nullopt and leaves refresh empty, so later mode
            // lines are still tried; once a rate is found it is kept.
            if (in_connected && !outputs.back().refresh) outputs.back().refresh = current_rate(line);
            continue;
        }
        in_connected = false;
        // The screen line ("Screen 0: ...") contains neither word and is skipped along with
        // disconnected outputs.
        if (line.find(" connected") == std::string_view::npos || line.find(" disconnected") != std::string_view::npos)
            continue;
        const auto tokens = text::words(line);
        if (tokens.empty()) continue;
        XrandrConnectedOutput output;
        output.name = std::string(tokens.front());
        output.primary = line.find(" primary ") != std::string_view::npos;
        output.geometry = parse_xrandr_output_geometry(line);
        for (const auto token : tokens) {
            if (token.find('x') == std::string_view::npos) continue;
            // The first token with an 'x' is cut at its first '+', so "2560x1440+1920+0" gives
            // 2560x1440.
            output.mode_size = parse_size_text(token.substr(0, token.find('+')));
            break;
        }
        outputs.push_back(std::move(output));
        in_connected = true;
    }
    return outputs;
}

}  // namespace lumenfold::geometry
