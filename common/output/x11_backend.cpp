/*
 * Configures the virtual output under X11 with xrandr. It makes sure a mode of the requested size
 * exists and finds the primary real output. It then turns the virtual output on, either mirroring
 * the primary, placed beside it, or with --auto when no primary is found. x11_primary_output also
 * supplies primary_output_name on X11.
 */
#include "common/output/x11_backend.h"

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/output/output_env.h"
#include "common/text/text.h"

namespace lumenfold::output {

std::string xrandr_placement_flag(const std::string& placement) {
    if (placement == "right") return "--right-of";
    if (placement == "above") return "--above";
    if (placement == "below") return "--below";
    // Any other placement maps to --left-of, matching the left default in position_beside.
    return "--left-of";
}

std::optional<std::string> x11_primary_output(const OutputEnv& env) {
    auto query = run_user_tool("xrandr", {"--query"});
    if (!query) return std::nullopt;
    const auto name = env.virtual_output_name();
    std::optional<std::string> first;
    const auto output = query->stdout_text();
    for (auto line : text::lines(output)) {
        // The leading space keeps "disconnected" lines out, because there "connected" follows
        // "dis", not a space.
        if (line.find(" connected") == std::string_view::npos) continue;
        const auto words = text::words(line);
        if (words.empty() || words[0] == name) continue;
        // An output marked primary wins at once; otherwise the first connected real output is
        // kept.
        if (line.find(" primary") != std::string_view::npos) return std::string(words[0]);
        if (!first) first = std::string(words[0]);
    }
    // When no connected real output exists, a warning names the user and DISPLAY, printed as
    // Some("...") or None.
    if (!first) {
        const auto context = env.user_context();
        log::daemon().warn("Could not determine a primary X11 output for user '{}' (DISPLAY={})", context.username,
                           context.display ? fmt::format("Some(\"{}\")", *context.display) : std::string("None"));
    }
    return first;
}

namespace {

// Creates the mode from cvt's modeline unless xrandr already lists it for the output.
void ensure_x11_mode(const SetupRequest& request, const std::string& mode) {
    if (auto listing = run_user_tool("xrandr", {})) {
        const auto text = listing->stdout_text();
        // Creation is skipped when both the mode name and the output name appear anywhere in the
        // xrandr listing.
        if (text.find(mode) != std::string::npos && text.find(request.output_name) != std::string::npos) return;
    }
    // cvt always computes a 60 Hz modeline for the requested size.
    auto cvt = run_user_tool("cvt", {std::to_string(request.width), std::to_string(request.height), "60"});
    if (!cvt) return;
    auto newmode = xrandr_newmode_args(cvt->stdout_text(), mode);
    // When no modeline arguments can be built, no mode is added, but configure_x11_output still
    // runs its final xrandr call.
    if (!newmode) return;
    // Both may fail harmlessly when the mode is already defined.
    (void)run_user_tool("xrandr", *newmode);
    (void)run_user_tool("xrandr", {"--addmode", request.output_name, mode});
}

}  // namespace

void configure_x11_output(const OutputEnv& env, const SetupRequest& request) {
    const auto mode = fmt::format("{}x{}", request.width, request.height);
    ensure_x11_mode(request, mode);
    const auto primary = x11_primary_output(env);
    Args args = {"--output", request.output_name, "--mode", mode};
    // Without a primary output the mode is set with --auto and no relation to another output.
    if (!primary) {
        args.emplace_back("--auto");
    } else if (request.mirror()) {
        args.insert(args.end(), {"--same-as", *primary});
    } else {
        args.insert(args.end(), {xrandr_placement_flag(request.placement), *primary});
    }
    // The outcome is only logged, since the function returns nothing.
    auto result = run_user_tool("xrandr", args);
    if (!result) {
        log::daemon().error("Failed to execute xrandr: {}", result.error().message);
    } else if (result->success()) {
        log::daemon().info("Configured X11 output {} via xrandr.", request.output_name);
    } else {
        log::daemon().warn("xrandr command failed: {}", text::trimmed(result->stderr_text()));
    }
}

}  // namespace lumenfold::output
