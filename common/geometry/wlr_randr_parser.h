#pragma once
// The one parser of "wlr-randr" output:
//   eDP-1 "Sharp Corporation 0x1515 (eDP-1)"
//     Enabled: yes
//     Modes:
//       2880x1800 px, 60.001000 Hz (preferred, current)
//     Position: 0,0
//     Scale: 2.000000
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

struct WlrRandrOutput {
    std::string name;  // first token of the header line
    std::optional<bool> enabled;  // "Enabled: yes|no" when printed
    std::optional<std::int32_t> x, y;  // "Position: x,y"
    std::optional<DisplaySize> current_size;    // the mode marked "current"
    std::optional<float> current_refresh;       // its rate ("60.001000 Hz")
    std::optional<DisplaySize> preferred_size;  // the first mode marked "preferred"
    std::optional<float> scale;                 // "Scale: 2.000000"

    // The mode the output runs: the current one, else the preferred one.
    std::optional<DisplaySize> size() const { return current_size ? current_size : preferred_size; }
    bool has_rectangle() const { return x.has_value() || size().has_value(); }
    // Disabled outputs are listed with their modes but show nothing.
    bool is_enabled() const { return enabled.value_or(true); }
    // Position and size (missing parts 0), the size divided by the scale when one was printed.
    DisplayGeometry logical_geometry() const;
};

std::vector<WlrRandrOutput> parse_wlr_randr_outputs(std::string_view text);

}  // namespace lumenfold::geometry
