#include "common/output/teardown.h"

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/output/gnome_backend.h"
#include "common/output/niri_config.h"
#include "common/output/output_env.h"
#include "common/output/primary_output.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {
namespace {

void disable_wlroots_output(const OutputEnv& env, const std::string& name) {
    log::daemon().info("Turning off {} output via wlr-randr...", name);
    (void)run_user_tool("wlr-randr", {"--output", name, "--off"});
    stop_wl_mirror(env.user_context());
}

void disable_niri_output(const OutputEnv& env) {
    const auto context = env.user_context();
    install_niri_output_file(context, niri_output_off_file_content(primary_output_name(env)));
    stop_wl_mirror(context);
}

}  // namespace

void disable_gnome_output(const OutputEnv& env) {
    const auto state = query_gnome_gdctl_state();
    if (!state) return;
    const auto args = gnome_gdctl_args_without(*state, env.virtual_output_name());
    // A desktop made only of the virtual output is left as it is.
    if (!args) return;
    if (apply_gnome_gdctl_configuration(*args)) log::daemon().info("Disabled GNOME virtual output via gdctl.");
}

void disable_virtual_output(const OutputEnv& env) {
    const auto name = env.virtual_output_name();
    switch (env.display_backend()) {
        case DisplayBackend::X11:
            log::daemon().info("Turning off {} output via xrandr...", name);
            (void)run_user_tool("xrandr", {"--output", name, "--off"});
            break;
        case DisplayBackend::KdeKwin:
            log::daemon().info("Turning off {} output via kscreen-doctor...", name);
            (void)run_user_tool("kscreen-doctor", {fmt::format("output.{}.disable", name)});
            break;
        case DisplayBackend::GnomeMutter:
            disable_gnome_output(env);
            stop_wl_mirror(env.user_context());
            break;
        case DisplayBackend::Wlroots:
            disable_wlroots_output(env, name);
            break;
        case DisplayBackend::Niri:
            disable_niri_output(env);
            disable_wlroots_output(env, name);
            break;
        case DisplayBackend::WaylandGeneric:
            stop_wl_mirror(env.user_context());
            break;
        case DisplayBackend::Unknown:
            break;
    }
}

}  // namespace lumenfold::output
