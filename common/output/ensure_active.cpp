#include "common/output/ensure_active.h"

#include <algorithm>

#include "common/log/log.h"
#include "common/output/gnome_backend.h"
#include "common/output/input_mapping.h"
#include "common/output/kscreen_backend.h"
#include "common/output/output_env.h"
#include "common/output/setup_display_output.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

bool xrandr_shows_active(std::string_view query, const std::string& name) {
    for (auto line : text::lines(query)) {
        const auto words = text::words(line);
        if (words.size() < 3 || words[1] != "connected") continue;
        const auto first = words[0];
        if (first != name && !(first.starts_with(name) && first.size() > name.size() && first[name.size()] == '-')) continue;
        // A current geometry such as 1920x1080+2560+0.
        if (std::any_of(words.begin() + 2, words.end(), [](std::string_view w) {
                return w.find('x') != std::string_view::npos && w.find('+') != std::string_view::npos && !w.starts_with("(");
            }))
            return true;
    }
    return false;
}

bool display_output_active_now(DisplayBackend backend, const std::string& name) {
    switch (backend) {
        case DisplayBackend::KdeKwin:
            return kscreen_output_connected_now(name);
        case DisplayBackend::X11: {
            auto query = run_user_tool("xrandr", {"--query"});
            return query && xrandr_shows_active(query->stdout_text(), name);
        }
        case DisplayBackend::GnomeMutter: {
            // Without a working gdctl there is nothing to wait for.
            auto state = query_gnome_gdctl_state();
            if (!state) return true;
            return std::ranges::any_of(state->logical_monitors, [&](const auto& monitor) {
                return std::ranges::find(monitor.monitors, name) != monitor.monitors.end();
            });
        }
        default:
            return true;
    }
}

void ensure_display_output_active(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    const auto first_backend = env.display_backend();
    const auto name = env.virtual_output_name();
    for (int attempt = 1; attempt <= kEnsureActiveAttempts; ++attempt) {
        setup_display_output(env, width, height);
        env.sleep_ms(250 + 150 * (attempt - 1));
        if (display_output_active_now(env.display_backend(), name)) {
            if (attempt > 1)
                log::daemon().info("Virtual output {} became active on {} after {} configuration attempts.", name,
                                   display_backend_name(first_backend), attempt);
            // The input channel maps the devices again once they exist, and reports how it went.
            (void)try_virtual_input_mapping(env);
            return;
        }
        log::daemon().warn("Virtual output {} is still not active on {} after attempt {}. Reapplying configuration.", name,
                           display_backend_name(first_backend), attempt);
    }
}

}  // namespace lumenfold::output
