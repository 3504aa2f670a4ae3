#pragma once
// The one parser of "kscreen-doctor -o" output. Terminal colour codes, which kscreen-doctor prints
// even into a pipe, are removed first; both the one-line-per-output and the one-line-per-property
// layouts are understood.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/display_geometry.h"

namespace lumenfold::geometry {

struct KScreenOutput {
    std::string name;
    std::optional<DisplayGeometry> geometry;  // logical geometry as printed (not scaled again)
    float scale = 1.0f;
    bool enabled = false;
    bool connected = false;
    bool primary = false;
    // The mode marked current ('*') in the mode list ("0:2560x1600@120*!"): pixels and rate.
    std::optional<DisplaySize> mode_size;
    std::optional<float> refresh;

    bool operator==(const KScreenOutput&) const = default;
};

// Output blocks in input order.
std::vector<KScreenOutput> parse_kscreen_outputs(std::string_view text);

// Removes ANSI escape sequences (ESC [ ... final byte).
std::string strip_terminal_codes(std::string_view text);

}  // namespace lumenfold::geometry
