/*
 * Reports the size and refresh rate of the virtual display. get_active_display_mode detects the
 * desktop backend, runs its display tool as the desktop user and passes the text output to the
 * matching parser, which returns the first virtual output it accepts. When the backend has no
 * parser here or no virtual output is accepted, the saved configuration's size and rate are shown
 * instead, labelled with the backend and "inactive".
 */
#include "cli/status/active_display_mode.h"

#include <fmt/format.h>

#include <cmath>

#include "cli/adb/device_info.h"
#include "common/session/run_as_user.h"
#include "common/config/config.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/geometry/xrandr_parser.h"

namespace lumenfold::cli {
namespace {

std::string size_text(geometry::DisplaySize size) { return fmt::format("{}x{}", size.width, size.height); }
// Two decimals: 59.951 becomes "59.95 Hz".
std::string rate_text(float hz) { return fmt::format("{:.2f} Hz", static_cast<double>(hz)); }

// A failed run gives empty text rather than an error, so failures of the tool are never reported
// from here.
std::string tool_output(const std::string& program, const std::vector<std::string>& args) {
    auto finished = session::shell::run_command_as_user(program, args);
    return finished ? finished->stdout_text() : std::string();
}

// The settings' size and rate, marked inactive.
DisplayModeText from_settings(session::DisplayBackend backend) {
    auto settings = config::load_config();
    // The global rate applies only when no device model is known. With a model, the remembered
    // device's rate applies, or 60 when the model is not remembered.
    std::uint32_t rate = settings.fps;
    if (const auto model = get_raw_device_model()) {
        const auto* device = config::find_device(settings, *model);
        rate = device ? device->fps : 60;
    }
    // Example: width 1920, height 1080 and rate 60 give "1920x1080" and "60.00 Hz (<backend name>
    // / inactive)".
    return {fmt::format("{}x{}", settings.client_width, settings.client_height),
            fmt::format("{:.2f} Hz ({} / inactive)", static_cast<double>(rate), session::display_backend_name(backend))};
}

}  // namespace

std::optional<DisplayModeText> display_mode_from_wlr_randr(const std::string& output) {
    for (const auto& block : geometry::parse_wlr_randr_outputs(output)) {
        // Skips outputs that are not virtual or have no current size; the first remaining one
        // wins.
        if (!geometry::is_virtual_output_name(block.name) || !block.current_size) continue;
        // A missing refresh rate is shown as "60.00 Hz".
        return DisplayModeText{size_text(*block.current_size), block.current_refresh ? rate_text(*block.current_refresh) : "60.00 Hz"};
    }
    return std::nullopt;
}

std::optional<DisplayModeText> display_mode_from_xrandr(const std::string& output) {
    for (const auto& connected : geometry::parse_xrandr_connected_outputs(output)) {
        if (!geometry::is_virtual_output_name(connected.name) || !connected.geometry) continue;
        return DisplayModeText{size_text({connected.geometry->width, connected.geometry->height}),
                               connected.refresh ? rate_text(*connected.refresh) : "X11"};
    }
    return std::nullopt;
}

std::optional<DisplayModeText> display_mode_from_kscreen(const std::string& output) {
    for (const auto& block : geometry::parse_kscreen_outputs(output)) {
        if (!geometry::is_virtual_output_name(block.name) || !block.enabled || !block.connected) continue;
        // The current mode is in pixels; without a mode list the logical geometry times the scale.
        std::optional<geometry::DisplaySize> pixels = block.mode_size;
        // Example: logical 1280x720 at scale 1.5 gives 1920x1080 pixels.
        if (!pixels && block.geometry)
            pixels = geometry::DisplaySize{static_cast<std::uint32_t>(std::lround(block.geometry->width * block.scale)),
                                           static_cast<std::uint32_t>(std::lround(block.geometry->height * block.scale))};
        // An output with neither a mode nor a geometry is skipped, not reported.
        if (!pixels) continue;
        return DisplayModeText{size_text(*pixels), block.refresh ? rate_text(*block.refresh) : "KScreen"};
    }
    return std::nullopt;
}

DisplayModeText get_active_display_mode() {
    const auto backend = session::detect_display_backend();
    std::optional<DisplayModeText> found;
    switch (backend) {
        case session::DisplayBackend::Niri:
        // Niri shares the wlr-randr path with wlroots desktops.
        case session::DisplayBackend::Wlroots: found = display_mode_from_wlr_randr(tool_output("wlr-randr", {})); break;
        case session::DisplayBackend::X11: found = display_mode_from_xrandr(tool_output("xrandr", {"--query"})); break;
        case session::DisplayBackend::KdeKwin: found = display_mode_from_kscreen(tool_output("kscreen-doctor", {"-o"})); break;
        // Other backends go straight to the settings fallback.
        default: break;
    }
    // value_or evaluates its argument first, so the configuration is loaded and the device model
    // queried even when a mode was found.
    return found.value_or(from_settings(backend));
}

}  // namespace lumenfold::cli
