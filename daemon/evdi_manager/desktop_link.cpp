#include "daemon/evdi_manager/desktop_link.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/log/log.h"
#include "common/session/run_as_user.h"
#include "common/session/user_context.h"
#include "daemon/evdi_manager/first_frame_debug.h"
#include "daemon/evdi_manager/output_presence.h"

namespace lumenfold::evdi_manager {
namespace {

// Output configuration runs on fire-and-forget threads: the capture loop never waits for the
// desktop. Failing to start one only costs that configuration step.
template <typename Body>
void start_detached(const char* what, Body body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        log::daemon().error("Failed to start the {} thread: {}", what, error.what());
    }
}

}  // namespace

DesktopProbe DesktopProbe::real() {
    return DesktopProbe{
        .user_context = [] { return session::resolve_user_context(); },
        .backend = [](const session::UserContext& context) { return session::detect_display_backend(context); },
        .run_as_user =
            [](const session::UserContext& context, const std::string& program, const std::vector<std::string>& args,
               const session::EnvPairs& extra_env) {
                return session::output::run_command_as_user(context, program, args, extra_env);
            },
        // Connection point: the KDE backend's kscreen_output_connected_now.
        .kscreen_output_connected_now = [](const std::string&) { return false; },
        // Connection point: the output layer's ensure_display_output_active.
        .start_ensure_active = [](std::uint32_t, std::uint32_t) {},
        .clock = &real_clock(),
    };
}

DesktopLink real_desktop_link() {
    return DesktopLink{
        .is_gnome = [] { return session::detect_display_backend() == session::DisplayBackend::GnomeMutter; },
        // Connection point: the output layer's display setup thread body.
        .start_display_setup = [](std::uint32_t, std::uint32_t) {},
        .prime_output = [](std::uint32_t width, std::uint32_t height) {
            prime_output_after_buffer_registration(width, height);
        },
        // Connection point: the output layer's GNOME safety-delay thread body.
        .start_gnome_safety_delay = [](std::uint32_t, std::uint32_t) {},
        // Connection point: GNOME_INITIAL_CONFIG_APPLIED = false.
        .capture_ended = [] {},
        .write_first_frame =
            [](std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::size_t samples) {
                write_first_frame_debug_ppm(bgra, width, height, samples);
            },
    };
}

}  // namespace lumenfold::evdi_manager
