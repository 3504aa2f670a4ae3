// stop_daemon's first step: the desktop's own tool switches the virtual output off.
#include "cli/service/daemon_control.h"
#include "common/session/run_as_user.h"
#include "common/session/user_context.h"

namespace lumenfold::cli {

void switch_virtual_output_off() {
    using session::DisplayBackend;
    switch (session::detect_display_backend()) {
        case DisplayBackend::Niri:
        case DisplayBackend::Wlroots: (void)session::shell::run_command_as_user("wlr-randr", {"--output", "DVI-I-1", "--off"}); break;
        case DisplayBackend::X11: (void)session::shell::run_command_as_user("xrandr", {"--output", "DVI-I-1", "--off"}); break;
        case DisplayBackend::KdeKwin: (void)session::shell::run_command_as_user("kscreen-doctor", {"output.DVI-I-1.disable"}); break;
        default: break;  // GNOME and unknown Wayland desktops drop the output with the daemon
    }
}

}  // namespace lumenfold::cli
