#pragma once
// The one parser of "xrandr --query" output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

// The geometry token of one line: the first token with an 'x' and at least two '+'
// ("2560x1440+1920+0" -> x 1920, y 0, 2560 x 1440). Absent when any part fails to parse.
std::optional<DisplayGeometry> parse_xrandr_output_geometry(std::string_view line);

// One line of an output that xrandr reports as connected (" connected", not " disconnected").
struct XrandrConnectedOutput {
    std::string name;  // first token
    bool primary = false;  // the line contains " primary "
    std::optional<DisplayGeometry> geometry;  // parse_xrandr_output_geometry of the line
    // The physical size from the first token containing an 'x' (height ends at the first '+').
    std::optional<DisplaySize> mode_size;
    // The rate of the current mode: the indented mode line below with a '*' ("60.00*+").
    std::optional<float> refresh;
};

// Every connected output line, in order (the virtual output included; callers filter).
std::vector<XrandrConnectedOutput> parse_xrandr_connected_outputs(std::string_view text);

}  // namespace lumenfold::geometry
