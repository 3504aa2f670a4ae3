#pragma once
// The one parser of "gdctl show" output (GNOME/Mutter), tree decorations included:
//   Monitors:
//   ├──Monitor eDP-1 (Built-in display)
//   │  ├──Current mode
//   │  │   └──2880x1800@60.001
//   Logical monitors:
//   └──Logical monitor #1
//      ├──Position: (0, 0)
//      ├──Scale: 2.0
//      ├──Monitors: (1)
//      │   └──eDP-1 (Built-in display)
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

struct GnomeLogicalMonitor {
    std::vector<std::string> monitors;  // connector names, in output order
    std::string scale = "1.0";          // exactly as gdctl printed it
    std::string transform = "normal";   // exactly as printed
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool primary = false;

    bool operator==(const GnomeLogicalMonitor&) const = default;
};

struct GnomeDisplayState {
    std::vector<GnomeLogicalMonitor> logical_monitors;  // in gdctl's order
    std::map<std::string, std::string> current_modes;   // connector -> "1920x1080@60.000"

    bool operator==(const GnomeDisplayState&) const = default;
};

// Never fails; unknown lines are skipped.
GnomeDisplayState parse_gdctl_show(std::string_view text);

// The logical rectangles of the real monitors (all but DVI-I-1): each listed monitor at its
// logical monitor's position, its current mode size (1920 x 1080 when unknown) divided by the
// logical monitor's scale.
std::vector<DisplayGeometry> gnome_real_display_geometries(const GnomeDisplayState& state);

}  // namespace lumenfold::geometry
