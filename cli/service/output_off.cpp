// stop_daemon's first step: the desktop's own tool switches the virtual output off, under the name
// that tool gives it (X11 drivers may call the connector DVI-I-1-1).
#include "cli/service/daemon_control.h"
#include "common/geometry/display_geometry.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/output/output_state.h"
#include "common/session/run_as_user.h"

namespace lumenfold::cli {
namespace {

using session::DisplayBackend;

// The first listed output that is the virtual one, else its usual name.
template <typename Outputs>
std::string virtual_name_among(const Outputs& outputs) {
    for (const auto& output : outputs)
        if (geometry::is_virtual_output_name(output.name)) return output.name;
    return std::string(geometry::kVirtualOutputName);
}

}  // namespace

std::vector<std::string> output_listing_command(DisplayBackend backend) {
    switch (backend) {
        case DisplayBackend::Niri:
        case DisplayBackend::Wlroots: return {"wlr-randr"};
        case DisplayBackend::X11: return {"xrandr", "--query"};
        case DisplayBackend::KdeKwin: return {"kscreen-doctor", "-o"};
        default: return {};
    }
}

std::vector<std::string> output_off_command(DisplayBackend backend, std::string_view listing) {
    switch (backend) {
        case DisplayBackend::Niri:
        case DisplayBackend::Wlroots:
            return {"wlr-randr", "--output", virtual_name_among(geometry::parse_wlr_randr_outputs(listing)), "--off"};
        case DisplayBackend::X11: return {"xrandr", "--output", output::virtual_output_name_from_xrandr(listing), "--off"};
        case DisplayBackend::KdeKwin:
            return {"kscreen-doctor", "output." + virtual_name_among(geometry::parse_kscreen_outputs(listing)) + ".disable"};
        default: return {};  // GNOME and unknown Wayland desktops drop the output with the daemon
    }
}

void switch_virtual_output_off() {
    const DisplayBackend backend = session::detect_display_backend();
    const auto lister = output_listing_command(backend);
    if (lister.empty()) return;
    const auto listed = session::shell::run_command_as_user(lister.front(), {lister.begin() + 1, lister.end()});
    const auto off = output_off_command(backend, listed ? listed->stdout_text() : std::string());
    (void)session::shell::run_command_as_user(off.front(), {off.begin() + 1, off.end()});
}

}  // namespace lumenfold::cli
