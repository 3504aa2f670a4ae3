/*
 * Brings the virtual output up and checks that it shows. ensure_display_output_active reruns the
 * setup, waits a growing delay and asks the backend whether the output is active, up to
 * kEnsureActiveAttempts times, then maps the input devices once it is. The check differs per
 * backend: kscreen's connection state, a virtual output with a geometry in xrandr, or a gdctl
 * logical monitor that lists it.
 */
#include "common/output/ensure_active.h"

#include <algorithm>

#include "common/geometry/display_geometry.h"
#include "common/geometry/xrandr_parser.h"
#include "common/log/log.h"
#include "common/output/gnome_backend.h"
#include "common/output/input_mapping.h"
#include "common/output/kscreen_backend.h"
#include "common/output/output_env.h"
#include "common/output/setup_display_output.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

bool xrandr_shows_active(std::string_view query) {
    // Active: connected with a current geometry such as 1920x1080+2560+0.
    return std::ranges::any_of(geometry::parse_xrandr_connected_outputs(query), [](const auto& output) {
        // A connected virtual output without a WxH+X+Y geometry is connected but not active.
        return geometry::is_virtual_output_name(output.name) && output.geometry.has_value();
    });
}

bool display_output_active_now(DisplayBackend backend) {
    switch (backend) {
        case DisplayBackend::KdeKwin:
            return kscreen_output_connected_now();
        case DisplayBackend::X11: {
            auto query = run_user_tool("xrandr", {"--query"});
            return query && xrandr_shows_active(query->stdout_text());
        }
        case DisplayBackend::GnomeMutter: {
            // Without a working gdctl there is nothing to wait for.
            auto state = query_gnome_gdctl_state();
            if (!state) return true;
            return std::ranges::any_of(state->logical_monitors, [&](const auto& monitor) {
                return std::ranges::any_of(monitor.monitors, [](const std::string& m) { return geometry::is_virtual_output_name(m); });
            });
        }
        default:
            // Backends without a check count as active, so the loop ends after its first setup.
            return true;
    }
}

void ensure_display_output_active(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    const auto first_backend = env.display_backend();
    const auto name = env.virtual_output_name();
    for (int attempt = 1; attempt <= kEnsureActiveAttempts; ++attempt) {
        setup_display_output(env, width, height);
        env.sleep_ms(250 + 150 * (attempt - 1));
        // The backend is read again on each attempt, while the log lines name the one read before
        // the loop.
        if (display_output_active_now(env.display_backend())) {
            if (attempt > 1)
                log::daemon().info("Virtual output {} became active on {} after {} configuration attempts.", name,
                                   display_backend_name(first_backend), attempt);
            // The input channel maps the devices again once they exist, and reports how it went.
            (void)try_virtual_input_mapping(env);
            return;
        }
        // When the last attempt fails, the function returns without mapping input.
        log::daemon().warn("Virtual output {} is still not active on {} after attempt {}. Reapplying configuration.", name,
                           display_backend_name(first_backend), attempt);
    }
}

}  // namespace lumenfold::output
