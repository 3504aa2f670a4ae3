/*
 * Builds the production bundles of callables that the capture loop uses to reach the session and
 * the output layer. DesktopProbe::real() wraps the session queries: user lookup, backend
 * detection, running a command as the user, and the KDE connection check. real_desktop_link()
 * wraps the output threads, priming, GNOME state and the first-frame image. Each thread-starting
 * callable passes a fresh daemon_output_env(), so touch measurements taken by those threads reach
 * the touch mapping values.
 */
#include "daemon/evdi_manager/desktop_link.h"

#include "common/output/kscreen_backend.h"
#include "common/output/output_state.h"
#include "common/output/setup_threads.h"
#include "common/session/run_as_user.h"
#include "common/session/user_context.h"
#include "daemon/evdi_manager/daemon_output_env.h"
#include "daemon/evdi_manager/first_frame_debug.h"
#include "daemon/evdi_manager/output_presence.h"

namespace lumenfold::evdi_manager {

// About 500 ms on wlroots and niri, 2 s on X11 and KDE (they try at least 20 times).
constexpr std::uint32_t kDisplayWaitAttempts = 5;

DesktopProbe DesktopProbe::real() {
    return DesktopProbe{
        .user_context = [] { return session::resolve_user_context(); },
        .backend = [](const session::UserContext& context) { return session::detect_display_backend(context); },
        .run_as_user =
            [](const session::UserContext& context, const std::string& program, const std::vector<std::string>& args,
               const session::EnvPairs& extra_env) {
                // Runs with the resolved user's context plus the extra environment pairs the
                // caller supplies.
                return session::output::run_command_as_user(context, program, args, extra_env);
            },
        .kscreen_output_connected_now = [](const std::string&) { return output::kscreen_output_connected_now(); },
        .start_ensure_active =
            [](std::uint32_t width, std::uint32_t height) {
                // Detached thread; this callable returns before the output is active.
                output::start_ensure_active_thread(daemon_output_env(), width, height);
            },
        .clock = &real_clock(),
    };
}

DesktopLink real_desktop_link() {
    return DesktopLink{
        .is_gnome = [] { return session::detect_display_backend() == session::DisplayBackend::GnomeMutter; },
        .start_display_setup =
            [](std::uint32_t width, std::uint32_t height) {
                output::start_display_setup_thread(daemon_output_env(), width, height, [] {
                    // The setup thread first waits for the virtual connector's device, giving up
                    // after kDisplayWaitAttempts tries, before configuring the output.
                    return wait_for_display_device(output::kVirtualConnector, kDisplayWaitAttempts);
                });
            },
        .prime_output = [](std::uint32_t width, std::uint32_t height) {
            prime_output_after_buffer_registration(width, height);
        },
        .start_gnome_safety_delay =
            [](std::uint32_t width, std::uint32_t height) {
                output::start_gnome_safety_delay_thread(daemon_output_env(), width, height);
            },
        .capture_ended = [] { output::GNOME_INITIAL_CONFIG_APPLIED.store(false); },
        .output_switched_off = [] { output::end_kscreen_layout_work(); },
        .write_first_frame =
            [](std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::size_t samples) {
                write_first_frame_debug_ppm(bgra, width, height, samples);
            },
    };
}

}  // namespace lumenfold::evdi_manager
