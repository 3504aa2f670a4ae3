/*
 * Maps the touchscreen and stylus input devices onto a given output on sway and on Hyprland. Each
 * function finds the compositor's IPC handle in the user's runtime directory and lists input
 * devices as JSON through the compositor's command-line tool. It then sends one mapping command
 * per matching device. Success needs at least two devices attempted and every attempt succeeding.
 * A missing handle, a failed tool or unparsable JSON gives false.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "common/output/input_mapping.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace fs = std::filesystem;
namespace {

// The greatest entry (by name) of `dir` accepted by `wanted`.
std::optional<std::string> greatest_entry(const fs::path& dir, auto wanted) {
    std::error_code error;
    // Errors come back through error_code, so a missing or unreadable directory yields nullopt
    // rather than an exception.
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::optional<std::string> best;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        const auto name = it->path().filename().string();
        // Names compare as strings, so among several matches the greatest wins:
        // sway-ipc.1000.20.sock beats sway-ipc.1000.100.sock.
        if (wanted(name) && (!best || name > *best)) best = name;
    }
    return best;
}

std::optional<nlohmann::json> run_json_tool(const std::string& program, const Args& args, const EnvPairs& env) {
    auto result = run_user_tool(program, args, env);
    if (!ran_successfully(result)) return std::nullopt;
    // The JSON is parsed without exceptions; bad JSON becomes a discarded value and then nullopt.
    auto document = nlohmann::json::parse(result->stdout_bytes, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

const std::string* string_member(const nlohmann::json& element, const char* key) {
    if (!element.is_object()) return nullptr;
    auto it = element.find(key);
    // The pointer points into the parsed document and is valid only while that json value lives.
    return it != element.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Both devices must have been found and mapped.
bool all_of_at_least_two(int attempted, int succeeded) { return attempted >= 2 && succeeded == attempted; }

}  // namespace

bool map_sway_inputs(const OutputEnv& env, const std::string& output) {
    const auto context = env.user_context();
    const auto socket = greatest_entry(context.runtime_dir, [](const std::string& name) {
        return name.starts_with("sway-ipc.") && name.ends_with(".sock");
    });
    if (!socket) return false;
    // SWAYSOCK comes first, followed by WAYLAND_DISPLAY and XDG_RUNTIME_DIR from the session.
    EnvPairs sway_env = {{"SWAYSOCK", (fs::path(context.runtime_dir) / *socket).string()}};
    for (auto& pair : wayland_env(context)) sway_env.push_back(pair);

    const auto inputs = run_json_tool("swaymsg", {"-t", "get_inputs", "-r"}, sway_env);
    if (!inputs) return false;
    int attempted = 0, succeeded = 0;
    // A reply that is not an array leaves both counters at zero, so the function reports false.
    if (inputs->is_array()) {
        for (const auto& element : *inputs) {
            const auto* name = string_member(element, "name");
            const auto* identifier = string_member(element, "identifier");
            if (!name || !identifier) continue;
            // A device qualifies when its name contains the touchscreen name or the stylus name
            // anywhere.
            if (name->find(kTouchscreenName) == std::string::npos && name->find(kStylusName) == std::string::npos) continue;
            ++attempted;
            // Mapping addresses the device by its identifier, not by its display name.
            if (ran_successfully(run_user_tool("swaymsg", {"input", *identifier, "map_to_output", output}, sway_env))) ++succeeded;
        }
    }
    return all_of_at_least_two(attempted, succeeded);
}

bool map_hyprland_inputs(const OutputEnv& env, const std::string& output) {
    const auto context = env.user_context();
    // Any entry under hypr counts, and the greatest name is used as the instance signature.
    const auto instance = greatest_entry(fs::path(context.runtime_dir) / "hypr", [](const std::string&) { return true; });
    if (!instance) return false;
    EnvPairs hypr_env = {{"HYPRLAND_INSTANCE_SIGNATURE", *instance}};
    for (auto& pair : wayland_env(context)) hypr_env.push_back(pair);

    const auto devices = run_json_tool("hyprctl", {"-j", "devices"}, hypr_env);
    if (!devices) return false;
    int attempted = 0, succeeded = 0;
    for (const char* member : {"touch", "tablets"}) {
        // A missing touch or tablets list, or one that is not an array, is skipped rather than
        // treated as failure.
        if (!devices->is_object() || !devices->contains(member) || !(*devices)[member].is_array()) continue;
        for (const auto& element : (*devices)[member]) {
            const auto* name = string_member(element, "name");
            // Hyprland devices are matched case-insensitively on "lumenfold" in their name.
            if (!name || text::to_lower(*name).find("lumenfold") == std::string::npos) continue;
            ++attempted;
            // The bracketed keyword form is tried first and the colon form only when it fails;
            // either one counts as mapped.
            const bool mapped =
                ran_successfully(run_user_tool("hyprctl", {"keyword", fmt::format("device[{}]:output", *name), output}, hypr_env)) ||
                ran_successfully(run_user_tool("hyprctl", {"keyword", fmt::format("device:{}:output", *name), output}, hypr_env));
            if (mapped) ++succeeded;
        }
    }
    return all_of_at_least_two(attempted, succeeded);
}

}  // namespace lumenfold::output
