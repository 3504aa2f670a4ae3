/*
 * Binds the output layer's environment to the running system. shipped_output_env fills each
 * OutputEnv hook with a live query, the config file, session detection and the cached virtual
 * output name. start_detached_thread runs background work on a named thread of its own. sleep_ms
 * sends every pause through the bound clock, which tests can replace.
 */
#include "common/output/output_env.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "common/config/config.h"
#include "common/geometry/display_queries.h"
#include "common/output/output_state.h"

namespace lumenfold::output {

// Requires clock to be set; in a default-constructed OutputEnv it is null.
void OutputEnv::sleep_ms(int milliseconds) const { clock->sleep_for(std::chrono::milliseconds(milliseconds)); }

void start_detached_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            // Linux keeps at most 15 characters of a thread name.
            if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            body();
        }).detach();
    } catch (const std::system_error&) {
        // Background configuration is best effort; the next setup run tries again.
    }
}

OutputEnv shipped_output_env(std::function<void(const TouchMapping&)> touch_mapping_sink) {
    OutputEnv env;
    env.clock = &real_clock();
    env.user_context = [] { return session::resolve_user_context(); };
    env.display_backend = [] { return session::detect_display_backend(); };
    env.settings = [] {
        const auto config = config::load_config();
        return OutputSettings{.display_scale = config.display_scale,
                              .display_mode = config.display_mode,
                              .display_placement = config::normalize_display_placement(config.display_placement),
                              .fps = config.fps};
    };
    env.virtual_output_name = [] { return virtual_output_name_cached(); };
    env.anchor_geometry = [](const std::string& placement) { return geometry::get_display_anchor_logical_geometry(placement); };
    env.primary_geometry = [] { return geometry::get_primary_display_logical_geometry(); };
    env.kscreen_output_geometry = [](const std::string& name) { return geometry::get_kscreen_output_logical_geometry(name); };
    env.real_display_geometries = [] { return geometry::get_real_display_logical_geometries(); };
    env.start_thread = start_detached_thread;
    env.touch_mapping_sink = std::move(touch_mapping_sink);
    return env;
}

}  // namespace lumenfold::output
