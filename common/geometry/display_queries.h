#pragma once
// Where the real monitors are, asked of the desktop's own tool (xrandr, kscreen-doctor, gdctl or
// wlr-randr, chosen by the display backend) run in the user's session. Nothing here fails: a tool
// that cannot start gives no output and the fixed fall-backs apply. Each overload without a
// context resolves the context and backend itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/display_geometry.h"
#include "common/session/user_context.h"

namespace lumenfold::geometry {

struct ScaledGeometry {
    DisplayGeometry geometry;  // as kscreen-doctor printed it: logical (mode size / scale)
    float scale = 1.0f;

    bool operator==(const ScaledGeometry&) const = default;
};

// KDE: the primary (else first) enabled, connected, real output with a geometry.
std::optional<ScaledGeometry> query_kscreen_primary_geometry(const session::UserContext& context);
std::optional<ScaledGeometry> query_kscreen_primary_geometry();

// KDE: the geometry of the first enabled, connected output named `name`.
std::optional<DisplayGeometry> get_kscreen_output_logical_geometry(const session::UserContext& context,
                                                                   std::string_view name);
std::optional<DisplayGeometry> get_kscreen_output_logical_geometry(std::string_view name);

// KDE: the logical geometry and scale of the first enabled, connected virtual output
// (is_virtual_output_name).
std::optional<ScaledGeometry> get_kscreen_virtual_output(const session::UserContext& context);

std::vector<DisplayGeometry> get_real_display_logical_geometries(const session::UserContext& context,
                                                                 session::DisplayBackend backend);
std::vector<DisplayGeometry> get_real_display_logical_geometries();

// The monitor beside which the virtual one goes for a placement ("right": greatest right edge,
// later wins ties; "below": greatest bottom; "above": smallest top; else smallest left, earlier
// wins ties). Falls back to the primary geometry when no real display is known.
DisplayGeometry get_display_anchor_logical_geometry(const session::UserContext& context,
                                                    session::DisplayBackend backend, std::string_view placement);
DisplayGeometry get_display_anchor_logical_geometry(std::string_view placement);
// The anchor choice alone, over a given list (empty list: nothing).
std::optional<DisplayGeometry> choose_anchor_geometry(const std::vector<DisplayGeometry>& displays,
                                                      std::string_view placement);

// Fall-backs: 0,0 1920x1080 (X11, KDE); 0,0 2880x1800 (wlr-randr). KDE's geometry is used as
// printed, since kscreen-doctor already prints logical coordinates.
DisplayGeometry get_primary_display_logical_geometry(const session::UserContext& context,
                                                     session::DisplayBackend backend);
DisplayGeometry get_primary_display_logical_geometry();

// Physical pixels (KDE: the printed logical size times the scale). Fall-backs 1920x1080 (X11,
// KDE) and 2880x1800 (wlr-randr).
DisplaySize get_primary_display_resolution(const session::UserContext& context, session::DisplayBackend backend);
DisplaySize get_primary_display_resolution();

DisplaySize get_primary_display_logical_resolution(const session::UserContext& context,
                                                   session::DisplayBackend backend);
DisplaySize get_primary_display_logical_resolution();

}  // namespace lumenfold::geometry
