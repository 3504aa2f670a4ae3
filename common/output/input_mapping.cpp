#include "common/output/input_mapping.h"

#include "common/log/log.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace {

bool map_wlroots_inputs(const OutputEnv& env, const std::string& output) {
    const auto context = env.user_context();
    const auto hint = text::to_lower(context.current_desktop.value_or("") + ":" + context.desktop_session.value_or(""));
    if (hint.find("hyprland") != std::string::npos) return map_hyprland_inputs(env, output);
    if (hint.find("sway") != std::string::npos) return map_sway_inputs(env, output);
    return false;
}

}  // namespace

void apply_virtual_input_mapping(const OutputEnv& env) {
    const auto name = env.virtual_output_name();
    switch (env.display_backend()) {
        case DisplayBackend::Niri:
            log::daemon().info("Niri touch and tablet mapping is applied through 90-lumenfold.kdl");
            break;
        case DisplayBackend::Wlroots:
            if (!map_wlroots_inputs(env, name))
                log::daemon().warn(
                    "Could not apply compositor-specific touch/stylus mapping for '{}'; relying on WL_OUTPUT udev metadata", name);
            break;
        case DisplayBackend::X11:
            map_x11_input_device_to_output(env, kTouchscreenName, name);
            break;
        case DisplayBackend::GnomeMutter:
            map_gnome_virtual_inputs(env, name);
            break;
        case DisplayBackend::KdeKwin:
            update_touch_mapping_from_kscreen(env);
            map_kwin_input_device_to_output(env, kTouchscreenName, name);
            break;
        case DisplayBackend::WaylandGeneric:
        case DisplayBackend::Unknown:
            break;
    }
}

}  // namespace lumenfold::output
