/*
 * Switches the virtual output off with the tool of the detected desktop backend and reports
 * failure as a Result. X11 and KDE use xrandr and kscreen-doctor, and wlroots uses wlr-randr. Niri
 * first rewrites its output file for the primary output and then takes the wlroots path. GNOME
 * rebuilds its layout without the virtual monitor through gdctl. Every Wayland branch also stops
 * the user's wl-mirror processes, and an unknown backend does nothing and succeeds.
 */
#include "common/output/teardown.h"

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/output/gnome_backend.h"
#include "common/output/niri_config.h"
#include "common/output/output_env.h"
#include "common/output/primary_output.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace {

// A tool's outcome as a value, with what it said when it refused (one line, printable).
Result<void> tool_outcome(const std::string& tool, const Result<process::Finished>& result) {
    if (!result) return fail(tool + " could not run: " + result.error().message);
    if (result->success()) return {};
    // Stderr then stdout are joined, trimmed and stripped of control characters, so the message
    // stays one printable line. When both are empty, only "failed" is reported.
    const auto said = text::strip_control_characters(text::trimmed(result->stderr_text() + " " + result->stdout_text()));
    return fail(tool + " failed" + (said.empty() ? std::string() : ": " + said));
}

Result<void> disable_wlroots_output(const OutputEnv& env, const std::string& name) {
    log::daemon().info("Turning off {} output via wlr-randr...", name);
    auto outcome = tool_outcome("wlr-randr", run_user_tool("wlr-randr", {"--output", name, "--off"}));
    // The mirror is stopped even when wlr-randr failed, and the wlr-randr outcome is returned
    // unchanged.
    stop_wl_mirror(env.user_context());
    return outcome;
}

void disable_niri_output(const OutputEnv& env) {
    const auto context = env.user_context();
    // niri's output file is rewritten around the primary output's name before wlr-randr is asked
    // to switch the output off.
    install_niri_output_file(context, niri_output_off_file_content(primary_output_name(env)));
    stop_wl_mirror(context);
}

}  // namespace

Result<void> disable_gnome_output(const OutputEnv& env) {
    const auto state = query_gnome_gdctl_state();
    if (!state) return fail("gdctl did not show GNOME's monitor layout");
    const auto args = gnome_gdctl_args_without(*state, env.virtual_output_name());
    // A desktop made only of the virtual output is left as it is.
    if (!args) return {};
    if (!apply_gnome_gdctl_configuration(*args)) return fail("GNOME refused the layout without " + env.virtual_output_name());
    log::daemon().info("Disabled GNOME virtual output via gdctl.");
    return {};
}

Result<void> disable_virtual_output(const OutputEnv& env) {
    const auto name = env.virtual_output_name();
    switch (env.display_backend()) {
        case DisplayBackend::X11:
            log::daemon().info("Turning off {} output via xrandr...", name);
            return tool_outcome("xrandr", run_user_tool("xrandr", {"--output", name, "--off"}));
        case DisplayBackend::KdeKwin:
            log::daemon().info("Turning off {} output via kscreen-doctor...", name);
            return tool_outcome("kscreen-doctor", run_user_tool("kscreen-doctor", {fmt::format("output.{}.disable", name)}));
        case DisplayBackend::GnomeMutter: {
            auto outcome = disable_gnome_output(env);
            // wl-mirror is stopped whether or not gdctl accepted the new layout.
            stop_wl_mirror(env.user_context());
            return outcome;
        }
        case DisplayBackend::Wlroots:
            return disable_wlroots_output(env, name);
        case DisplayBackend::Niri:
            disable_niri_output(env);
            // Niri runs both steps, but the returned result reflects only wlr-randr, since the
            // file step reports nothing.
            return disable_wlroots_output(env, name);
        case DisplayBackend::WaylandGeneric:
            stop_wl_mirror(env.user_context());
            return {};
        case DisplayBackend::Unknown:
            // An unknown backend falls through to success without touching anything.
            break;
    }
    return {};
}

}  // namespace lumenfold::output
