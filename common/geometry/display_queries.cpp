/*
 * Answers display questions by running the session's own display tool as the user, parsing its
 * text and picking outputs. Each query branches on session type and backend: an X11 session reads
 * xrandr, KDE reads kscreen-doctor, and the remaining cases read wlr-randr, except that the
 * real-display list checks for GNOME's gdctl before anything else. The virtual output is skipped
 * by name in every real-display and primary answer except the X11 resolution, which the X11
 * logical resolution reuses. A tool that cannot run yields empty text or no value, and the query
 * then falls to its constant fall-back.
 */
#include "common/geometry/display_queries.h"

#include <algorithm>
#include <cmath>

#include "common/config/config.h"
#include "common/geometry/gdctl_parser.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/geometry/xrandr_parser.h"
#include "common/process/process.h"
#include "common/session/run_as_user.h"

namespace lumenfold::geometry {
namespace {

using session::DisplayBackend;
using session::UserContext;

// Used when no usable output is found. The X11 rectangle also serves KDE, and the wlr-randr size
// is returned unscaled even where a logical size is asked for.
constexpr DisplayGeometry kX11Fallback{0, 0, 1920, 1080};
constexpr DisplaySize kX11FallbackSize{1920, 1080};
constexpr DisplaySize kWlrFallbackSize{2880, 1800};

// The tool's decoded standard output and whether it exited successfully; nothing when it could
// not be started.
struct ToolOutput {
    std::string text;
    // Only kscreen_outputs looks at this flag; every other caller parses whatever text the tool
    // printed.
    bool success = false;
};

std::optional<ToolOutput> run_tool(const UserContext& context, const std::string& program,
                                   std::vector<std::string> args) {
    // The command is built to run inside the user's session, and its argument list is then set to
    // `args`.
    auto command = session::command_as_user(context, program);
    command.args = std::move(args);
    const auto finished = process::run(command);
    if (!finished) return std::nullopt;
    return ToolOutput{finished->stdout_text(), finished->success()};
}

// Collapses a tool that could not start into empty text and ignores the exit status, so callers
// parse whatever was printed.
std::string tool_text(const UserContext& context, const std::string& program, std::vector<std::string> args) {
    auto output = run_tool(context, program, std::move(args));
    return output ? std::move(output->text) : std::string();
}

std::optional<std::vector<KScreenOutput>> kscreen_outputs(const UserContext& context) {
    // Unlike tool_text, a failed exit status counts as no answer here, so the KDE queries tell a
    // tool that failed apart from one that lists no outputs.
    const auto output = run_tool(context, "kscreen-doctor", {"-o"});
    if (!output || !output->success) return std::nullopt;
    return parse_kscreen_outputs(output->text);
}

// kscreen-doctor's logical size times its scale: the mode's pixels.
DisplaySize physical_size(const ScaledGeometry& output) {
    // A scale of 0 or below counts as 1. The product is rounded to nearest and clamped into
    // 1..4294967295. Example: a printed 1280 x 800 at scale 1.25 gives 1600 x 1000.
    const auto multiply = [&](std::uint32_t value) {
        const double pixels = std::round(static_cast<double>(value) * (output.scale > 0.0f ? output.scale : 1.0f));
        return static_cast<std::uint32_t>(std::clamp(pixels, 1.0, 4294967295.0));
    };
    return {multiply(output.geometry.width), multiply(output.geometry.height)};
}

// Values gathered from wlr-randr blocks for the primary queries.
struct WlrSelection {
    // x and y are always copied from the same block. Each field stays empty until an accepted
    // block supplies it.
    std::optional<std::int32_t> x, y;
    std::optional<DisplaySize> size;
    std::optional<float> scale;
};

// eDP-1 is always read; another real output only while the values are incomplete. Later blocks
// replace earlier values.
template <typename IsComplete>
std::optional<WlrSelection> select_wlr_primary(const UserContext& context, IsComplete&& is_complete) {
    // The exit status is not checked: any text the tool printed is parsed.
    const auto output = run_tool(context, "wlr-randr", {});
    if (!output) return std::nullopt;
    WlrSelection selection;
    for (const auto& block : parse_wlr_randr_outputs(output->text)) {
        if (!block.is_enabled()) continue;
        // An enabled eDP-1 is never skipped. Any other name is skipped when it is the virtual
        // connector or when the caller's completeness test already passes. Example: with HDMI-A-1
        // listed before eDP-1, both with position, mode and scale, HDMI-A-1 fills every field and
        // eDP-1 still overwrites them, so eDP-1 wins. With eDP-1 listed first, HDMI-A-1 is
        // skipped.
        if (block.name != "eDP-1" && (is_virtual_output_name(block.name) || is_complete(selection))) continue;
        // Position is copied only from a block that has one, so a block with a mode but no
        // position does not erase an earlier position.
        if (block.x) {
            selection.x = block.x;
            selection.y = block.y;
        }
        if (block.size()) selection.size = block.size();
        if (block.scale) selection.scale = block.scale;
    }
    return selection;
}

}  // namespace

std::optional<ScaledGeometry> query_kscreen_primary_geometry(const UserContext& context) {
    const auto outputs = kscreen_outputs(context);
    if (!outputs) return std::nullopt;
    const auto usable = [](const KScreenOutput& output) {
        return output.enabled && output.connected && !is_virtual_output_name(output.name) && output.geometry;
    };
    // Two passes: an output flagged primary wins wherever it appears; otherwise the first usable
    // output in the tool's order is used.
    for (const auto& output : *outputs)
        if (usable(output) && output.primary) return ScaledGeometry{*output.geometry, output.scale};
    for (const auto& output : *outputs)
        if (usable(output)) return ScaledGeometry{*output.geometry, output.scale};
    return std::nullopt;
}

std::optional<ScaledGeometry> query_kscreen_primary_geometry() {
    return query_kscreen_primary_geometry(session::resolve_user_context());
}

// Virtual outputs are not excluded here. The first enabled, connected output with that exact name
// decides, and its geometry is returned even when that geometry is empty.
std::optional<DisplayGeometry> get_kscreen_output_logical_geometry(const UserContext& context, std::string_view name) {
    const auto outputs = kscreen_outputs(context);
    if (!outputs) return std::nullopt;
    for (const auto& output : *outputs)
        if (output.enabled && output.connected && output.name == name) return output.geometry;
    return std::nullopt;
}

std::optional<DisplayGeometry> get_kscreen_output_logical_geometry(std::string_view name) {
    return get_kscreen_output_logical_geometry(session::resolve_user_context(), name);
}

std::optional<ScaledGeometry> get_kscreen_virtual_output(const UserContext& context) {
    const auto outputs = kscreen_outputs(context);
    if (!outputs) return std::nullopt;
    for (const auto& output : *outputs)
        if (output.enabled && output.connected && is_virtual_output_name(output.name) && output.geometry)
            return ScaledGeometry{*output.geometry, output.scale};
    return std::nullopt;
}

std::vector<DisplayGeometry> get_real_display_logical_geometries(const UserContext& context, DisplayBackend backend) {
    // GNOME is checked before the session type, so a GNOME backend reads gdctl even under X11. In
    // a session that is not X11, any backend other than GNOME and KDE reads wlr-randr.
    std::vector<DisplayGeometry> displays;
    if (backend == DisplayBackend::GnomeMutter)
        return gnome_real_display_geometries(parse_gdctl_show(tool_text(context, "gdctl", {"show"})));
    // Every X11 session whose backend is not GNOME lands here, whatever the backend is.
    if (context.session_type == "x11") {
        for (const auto& output : parse_xrandr_connected_outputs(tool_text(context, "xrandr", {"--query"})))
            if (!is_virtual_output_name(output.name) && output.geometry) displays.push_back(*output.geometry);
        return displays;
    }
    if (backend == DisplayBackend::KdeKwin) {
        for (const auto& output : parse_kscreen_outputs(tool_text(context, "kscreen-doctor", {"-o"})))
            if (output.enabled && output.connected && !is_virtual_output_name(output.name) && output.geometry)
                displays.push_back(*output.geometry);
        return displays;
    }
    // An enabled wlr-randr output without a full rectangle (has_rectangle) is left out rather than
    // given a fall-back size.
    for (const auto& output : parse_wlr_randr_outputs(tool_text(context, "wlr-randr", {})))
        if (output.is_enabled() && output.has_rectangle() && !is_virtual_output_name(output.name))
            displays.push_back(output.logical_geometry());
    return displays;
}

std::vector<DisplayGeometry> get_real_display_logical_geometries() {
    const auto context = session::resolve_user_context();
    return get_real_display_logical_geometries(context, session::detect_display_backend(context));
}

std::optional<DisplayGeometry> choose_anchor_geometry(const std::vector<DisplayGeometry>& displays,
                                                      std::string_view placement) {
    // Empty input is the only case with no answer; a single display is always returned as it is.
    if (displays.empty()) return std::nullopt;
    // Any side that is not right, below or above after normalisation takes the left rule.
    const std::string side = config::normalize_display_placement(placement);
    // Edges are summed in 64 bits because an int32 x plus a uint32 width can exceed either type.
    const auto right = [](const DisplayGeometry& g) { return std::int64_t{g.x} + g.width; };
    const auto bottom = [](const DisplayGeometry& g) { return std::int64_t{g.y} + g.height; };
    DisplayGeometry best = displays.front();
    for (std::size_t i = 1; i < displays.size(); ++i) {
        const auto& candidate = displays[i];
        // Right and below compare with >=, so a later display wins a tie; above and left use <, so
        // the earlier display keeps it. Example, right: 0,0 1920x1080 and 1920,0 2560x1440 have
        // right edges 1920 and 4480, so the second display is the anchor.
        if (side == "right" ? right(candidate) >= right(best)
            : side == "below" ? bottom(candidate) >= bottom(best)
            : side == "above" ? candidate.y < best.y
                              : candidate.x < best.x)
            best = candidate;
    }
    return best;
}

DisplayGeometry get_display_anchor_logical_geometry(const UserContext& context, DisplayBackend backend,
                                                    std::string_view placement) {
    // The primary query runs only when no real display was found, and it runs the tool a second
    // time.
    if (auto anchor = choose_anchor_geometry(get_real_display_logical_geometries(context, backend), placement))
        return *anchor;
    return get_primary_display_logical_geometry(context, backend);
}

DisplayGeometry get_display_anchor_logical_geometry(std::string_view placement) {
    const auto context = session::resolve_user_context();
    return get_display_anchor_logical_geometry(context, session::detect_display_backend(context), placement);
}

DisplayGeometry get_primary_display_logical_geometry(const UserContext& context, DisplayBackend backend) {
    // Two passes over xrandr: first a primary-flagged real output, else the first real output with
    // a geometry, else 0,0 1920x1080.
    if (context.session_type == "x11") {
        const auto outputs = parse_xrandr_connected_outputs(tool_text(context, "xrandr", {"--query"}));
        for (const auto& output : outputs)
            if (!is_virtual_output_name(output.name) && output.primary && output.geometry) return *output.geometry;
        for (const auto& output : outputs)
            if (!is_virtual_output_name(output.name) && output.geometry) return *output.geometry;
        return kX11Fallback;
    }
    if (backend == DisplayBackend::KdeKwin) {
        // kscreen-doctor prints logical geometry already (mode size divided by the scale).
        const auto primary = query_kscreen_primary_geometry(context);
        // Without a KDE primary output, the X11 fall-back rectangle is used here too.
        return primary ? primary->geometry : kX11Fallback;
    }
    // Outside X11, every backend other than KDE, GNOME included, is answered from wlr-randr. Other
    // outputs stop being read once position, mode and scale are all known.
    const auto selection = select_wlr_primary(context, [](const WlrSelection& s) { return s.x && s.size && s.scale; });
    if (selection && selection->x && selection->size) {
        // Scale is optional: without it, the mode size is taken as already logical. Example:
        // 2880x1800 at scale 2 gives 1440x900.
        const auto size = selection->scale ? scale_size(*selection->size, *selection->scale) : *selection->size;
        return {*selection->x, *selection->y, size.width, size.height};
    }
    // The fall-back is the unscaled size, placed at the origin.
    return {0, 0, kWlrFallbackSize.width, kWlrFallbackSize.height};
}

DisplayGeometry get_primary_display_logical_geometry() {
    const auto context = session::resolve_user_context();
    return get_primary_display_logical_geometry(context, session::detect_display_backend(context));
}

DisplaySize get_primary_display_resolution(const UserContext& context, DisplayBackend backend) {
    if (context.session_type == "x11") {
        // The virtual output counts here: it may be the only connected line with a mode.
        const auto outputs = parse_xrandr_connected_outputs(tool_text(context, "xrandr", {"--query"}));
        // First a primary-flagged mode, then any output's mode (the virtual one included), then
        // 1920x1080.
        for (const auto& output : outputs)
            if (output.primary && output.mode_size) return *output.mode_size;
        for (const auto& output : outputs)
            if (output.mode_size) return *output.mode_size;
        return kX11FallbackSize;
    }
    if (backend == DisplayBackend::KdeKwin) {
        const auto primary = query_kscreen_primary_geometry(context);
        // kscreen-doctor prints logical sizes, so the mode's pixels are recovered by multiplying
        // back by the scale.
        return primary ? physical_size(*primary) : kX11FallbackSize;
    }
    // Only the first output whose name begins with eDP-1 is consulted, whether enabled or not. Its
    // mode size, or the fall-back, is returned at once, so later outputs are never read.
    for (const auto& output : parse_wlr_randr_outputs(tool_text(context, "wlr-randr", {}))) {
        if (!output.name.starts_with("eDP-1")) continue;
        return output.size().value_or(kWlrFallbackSize);
    }
    return kWlrFallbackSize;
}

DisplaySize get_primary_display_resolution() {
    const auto context = session::resolve_user_context();
    return get_primary_display_resolution(context, session::detect_display_backend(context));
}

DisplaySize get_primary_display_logical_resolution(const UserContext& context, DisplayBackend backend) {
    // Under X11 the logical resolution is the mode size itself, with no scaling.
    if (context.session_type == "x11") return get_primary_display_resolution(context, backend);
    if (backend == DisplayBackend::KdeKwin) {
        const auto primary = query_kscreen_primary_geometry(context);
        return primary ? DisplaySize{primary->geometry.width, primary->geometry.height} : kX11FallbackSize;
    }
    // Position is not part of completeness here, so other outputs stop being read once mode and
    // scale are known.
    const auto selection = select_wlr_primary(context, [](const WlrSelection& s) { return s.size && s.scale; });
    if (selection && selection->size && selection->scale) return scale_size(*selection->size, *selection->scale);
    // Without both a mode and a scale, the unscaled physical resolution is returned, which runs
    // wlr-randr a second time.
    return get_primary_display_resolution(context, backend);
}

DisplaySize get_primary_display_logical_resolution() {
    const auto context = session::resolve_user_context();
    return get_primary_display_logical_resolution(context, session::detect_display_backend(context));
}

}  // namespace lumenfold::geometry
