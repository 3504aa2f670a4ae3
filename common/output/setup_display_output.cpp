/*
 * Turns the display settings and session details into one SetupRequest and hands it to the
 * configuration routine of the detected desktop backend. The request fixes the scale, its text
 * form and the position. In mirror mode the position is the primary display's origin; otherwise
 * the output's logical size is placed beside an anchor display. After dispatch, mirror mode on
 * niri and wlroots restarts a wl-mirror process that copies the primary output onto the virtual
 * one. X11 and KDE mirror inside their own backends, while GNOME and generic Wayland only log a
 * warning.
 */
#include "common/output/setup_display_output.h"

#include <sys/wait.h>

#include "common/log/log.h"
#include "common/output/gnome_backend.h"
#include "common/output/kscreen_backend.h"
#include "common/output/niri_backend.h"
#include "common/output/output_env.h"
#include "common/output/primary_output.h"
#include "common/session/run_as_user.h"
#include "common/output/user_tool.h"
#include "common/output/wlr_backend.h"
#include "common/output/x11_backend.h"

namespace lumenfold::output {

SetupRequest derive_setup_request(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    const auto settings = env.settings();
    SetupRequest request;
    request.context = env.user_context();
    request.output_name = env.virtual_output_name();
    request.width = width;
    request.height = height;
    request.refresh = settings.fps;
    // The scale is forced to 1 on X11 and on sessions without usable Wayland, so placement there
    // uses the raw pixel size.
    request.scale = effective_scale(settings.display_scale, request.context);
    request.scale_text = scale_text(request.scale);
    request.display_mode = settings.display_mode;
    request.placement = settings.display_placement;
    if (request.mirror()) {
        const auto primary = env.primary_geometry();
        // Mirroring puts the virtual output at the same origin as the primary display, so the two
        // overlap.
        request.position = {primary.x, primary.y};
    } else {
        // Placement uses the scaled size: 2560x1600 at scale 2 is 1280x800 logical, so placed left
        // of a display at x=0 it lands at x=-1280.
        const auto logical = logical_size_for_scale(width, height, request.scale);
        request.position = placement_position_for_logical_size(env, request.placement, logical.width, logical.height);
    }
    return request;
}

namespace {

// Kills every earlier mirror of the user, then starts one that keeps running after we return.
void restart_wl_mirror(const OutputEnv& env, const SetupRequest& request) {
    // The earlier mirror is stopped before a new one starts, so two mirrors never draw onto the
    // same output at once.
    stop_wl_mirror(request.context);
    env.sleep_ms(200);
    // The mirror source is looked up afresh from the desktop tools; it is not taken from the
    // request.
    const auto source = primary_output_name(env);
    process::Command mirror{.program = "wl-mirror",
                            .args = {"--fullscreen-output", request.output_name, source},
                            .extra_env = wayland_env(request.context),
                            .stdout_mode = process::Stream::discard,
                            .stderr_mode = process::Stream::discard};
    session::run_as_desktop_user(mirror, request.context);
    auto started = process::spawn(mirror);
    if (!started) {
        log::daemon().error("Failed to spawn wl-mirror: {}", started.error().message);
        return;
    }
    log::daemon().info("Spawned wl-mirror in background for mirroring.");
    // Reap it when it ends so no zombie is left behind.
    env.start_thread("", [pid = *started] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    });
}

}  // namespace

void setup_display_output(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    const auto backend = env.display_backend();
    const auto request = derive_setup_request(env, width, height);
    log::daemon().info("Configuring display backend {} for {} with resolution {}x{} at position {},{} and scale {}",
                       display_backend_name(backend), request.output_name, width, height, request.position.x,
                       request.position.y, request.scale_text);
    switch (backend) {
        case DisplayBackend::Niri:
            configure_niri_output(env, request);  // continues with wlr-randr itself
            break;
        case DisplayBackend::Wlroots:
            configure_wlr_randr_output(env, request);
            break;
        case DisplayBackend::X11:
            configure_x11_output(env, request);
            break;
        case DisplayBackend::GnomeMutter:
            configure_gnome_output(env, request);
            break;
        case DisplayBackend::KdeKwin:
            configure_kscreen_output(env, request);
            break;
        case DisplayBackend::WaylandGeneric:
            log::daemon().info("Compositor-managed session detected for backend {}. Leaving {} setup to the compositor.",
                               display_backend_name(backend), request.output_name);
            break;
        case DisplayBackend::Unknown:
            log::daemon().warn("Could not detect a supported display backend.");
            break;
    }
    // Mirroring is a second step, run only after the backend has already switched the output on
    // and placed it.
    if (!request.mirror()) return;
    switch (backend) {
        case DisplayBackend::Niri:
        case DisplayBackend::Wlroots:
            restart_wl_mirror(env, request);
            break;
        case DisplayBackend::GnomeMutter:
        case DisplayBackend::WaylandGeneric:
            log::daemon().warn("Mirror mode is not yet managed for this Wayland compositor backend.");
            break;
        default:
            break;  // X11 and KDE mirror inside their own backend
    }
}

}  // namespace lumenfold::output
