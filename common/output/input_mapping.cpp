/*
 * Chooses the input-mapping mechanism from the display backend and drives the retries.
 * try_virtual_input_mapping makes one attempt with that backend's tool and reports no_mechanism
 * for generic Wayland and unknown desktops. apply_virtual_input_mapping calls it immediately,
 * after each regular pause and then, only while nothing is mapped, after each late pause; it stops
 * at once on no_mechanism.
 */
#include "common/output/input_mapping.h"

#include "common/log/log.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace {

bool map_wlroots_inputs(const OutputEnv& env, const std::string& output) {
    const auto context = env.user_context();
    // Desktop name and session name are joined and lowercased, so either one can select the
    // compositor: a desktop of "Hyprland" and an empty session give "hyprland:", which matches the
    // first test.
    const auto hint = text::to_lower(context.current_desktop.value_or("") + ":" + context.desktop_session.value_or(""));
    if (hint.find("hyprland") != std::string::npos) return map_hyprland_inputs(env, output);
    if (hint.find("sway") != std::string::npos) return map_sway_inputs(env, output);
    // Started without a desktop name (sway from a text console): the compositor's own socket in
    // the runtime folder tells which one runs; neither tool runs without it.
    return map_sway_inputs(env, output) || map_hyprland_inputs(env, output);
}

}  // namespace

InputMappingResult try_virtual_input_mapping(const OutputEnv& env) {
    const auto name = env.virtual_output_name();
    const auto result = [](bool mapped) { return mapped ? InputMappingResult::mapped : InputMappingResult::not_mapped; };
    switch (env.display_backend()) {
        case DisplayBackend::Niri:
            // Niri needs no action at run time, so it always counts as mapped.
            log::daemon().info("Niri touch and tablet mapping is applied through 90-lumenfold.kdl");
            return InputMappingResult::mapped;
        case DisplayBackend::Wlroots:
            return result(map_wlroots_inputs(env, name));
        case DisplayBackend::X11:
            return result(map_x11_input_device_to_output(env, kTouchscreenName, name));
        case DisplayBackend::GnomeMutter:
            return result(map_gnome_virtual_inputs(env, name));
        case DisplayBackend::KdeKwin:
            return result(map_kwin_virtual_inputs(env, name));
        case DisplayBackend::WaylandGeneric:
        case DisplayBackend::Unknown:
            break;
    }
    return InputMappingResult::no_mechanism;
}

void apply_virtual_input_mapping(const OutputEnv& env, std::span<const int> pauses_ms, std::span<const int> late_pauses_ms) {
    bool mapped = false, tried = false;
    // One immediate try plus one per pause: with pauses {100, 200} and late pauses {1000} there
    // are 4 tries, the last one (attempt 3) using late_pauses_ms[3 - 2 - 1] = late_pauses_ms[0].
    const std::size_t tries = pauses_ms.size() + 1 + late_pauses_ms.size();
    for (std::size_t attempt = 0; attempt < tries; ++attempt) {
        // Attempts beyond pauses_ms.size() are late; attempt 3 with two regular pauses is late,
        // attempt 2 is not.
        const bool late = attempt > pauses_ms.size();
        if (late && mapped) break;
        if (attempt > 0) env.sleep_ms(late ? late_pauses_ms[attempt - pauses_ms.size() - 1] : pauses_ms[attempt - 1]);
        // Every regular try runs: on KDE each one also measures where the output has settled.
        const auto result = try_virtual_input_mapping(env);
        // No mechanism means nothing to retry, and nothing is logged.
        if (result == InputMappingResult::no_mechanism) return;
        tried = true;
        // Later successes are not logged again; only the first success is reported.
        if (result == InputMappingResult::mapped && !mapped) {
            mapped = true;
            log::daemon().info("Touch and stylus input mapped to '{}'", env.virtual_output_name());
        }
    }
    // The failure warning is written only for wlroots, and only when every try ran and none
    // mapped.
    if (tried && !mapped && env.display_backend() == DisplayBackend::Wlroots)
        log::daemon().warn("Could not apply compositor-specific touch/stylus mapping for '{}'; relying on WL_OUTPUT udev metadata",
                           env.virtual_output_name());
}

}  // namespace lumenfold::output
