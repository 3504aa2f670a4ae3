#include <algorithm>

#include "common/log/log.h"
#include "common/output/input_mapping.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace {

constexpr const char* kDevicePrefix = "/org/kde/KWin/InputDevice/";

std::optional<std::string> read_kwin_property(const std::string& path, const std::string& property) {
    auto result = run_user_tool("busctl", {"--user", "get-property", "org.kde.KWin", path, "org.kde.KWin.InputDevice", property});
    if (!ran_successfully(result)) return std::nullopt;
    return parse_busctl_string_property(result->stdout_text());
}

// D-Bus object paths hold only these characters; anything else is not a path to pass on.
bool is_object_path(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
    });
}

enum class MapOutcome { mapped, try_next };

MapOutcome map_one_device(const std::string& path, const std::string& device, const std::string& output) {
    const auto name = read_kwin_property(path, "name");
    if (!name || name->find(device) == std::string::npos) return MapOutcome::try_next;
    auto set = run_user_tool("busctl", {"--user", "set-property", "org.kde.KWin", path, "org.kde.KWin.InputDevice",
                                        "outputName", "s", output});
    if (!set) {
        log::daemon().warn("Failed to execute busctl while mapping KWin input device '{}' via {}: {}", device, path,
                           set.error().message);
        return MapOutcome::try_next;
    }
    if (!set->success()) {
        log::daemon().warn("Failed to map KWin input device '{}' via {}: {}", device, path, text::trimmed(set->stderr_text()));
        return MapOutcome::try_next;
    }
    // KWin may accept the property and still keep the device elsewhere; only the read-back counts.
    if (read_kwin_property(path, "outputName") == output) {
        log::daemon().info("Mapped KWin input device '{}' to output {} via {}", device, output, path);
        return MapOutcome::mapped;
    }
    log::daemon().warn("KWin accepted input mapping for '{}' via {}, but did not report output {}", device, path, output);
    return MapOutcome::try_next;
}

}  // namespace

std::vector<std::string> list_kwin_input_devices() {
    // busctl takes no starting path with --user tree (it reads one as a service name): the whole
    // tree as a plain list, filtered by the device prefix.
    auto tree = run_user_tool("busctl", {"--user", "tree", "org.kde.KWin", "--list"});
    if (!tree) {
        log::daemon().warn("Failed to execute busctl for KWin input device tree: {}", tree.error().message);
        return {};
    }
    if (!tree->success()) {
        log::daemon().warn("busctl tree for KWin input devices failed: {}", text::trimmed(tree->stderr_text()));
        return {};
    }
    std::vector<std::string> paths;
    const auto listing = tree->stdout_text();
    for (auto line : text::lines(listing)) {
        const auto path = text::trim(line);
        if (path.size() > std::string_view(kDevicePrefix).size() && path.starts_with(kDevicePrefix) && is_object_path(path))
            paths.emplace_back(path);
    }
    return paths;
}

bool map_kwin_input_device_to_output(const OutputEnv& env, const std::string& device, const std::string& output) {
    for (int attempt = 1; attempt <= kInputMappingAttempts; ++attempt) {
        for (const auto& path : list_kwin_input_devices())
            if (map_one_device(path, device, output) == MapOutcome::mapped) return true;
        if (attempt < kInputMappingAttempts) env.sleep_ms(200);
    }
    log::daemon().warn("Could not find KWin input device '{}' to map to {} after {} attempts", device, output,
                       kInputMappingAttempts);
    return false;
}

bool map_kwin_virtual_inputs(const OutputEnv& env, const std::string& output) {
    const auto measured = measure_touch_mapping_with_kscreen();
    const bool touchscreen = map_kwin_input_device_to_output(env, kTouchscreenName, output);
    // KWin puts a pen tablet without an output on one screen of its own choosing.
    map_kwin_input_device_to_output(env, kStylusName, output);
    if (touchscreen) {
        // KWin maps a bound device's whole range onto its output, so coordinates go out as the
        // tablet reports them.
        if (env.touch_mapping_sink) env.touch_mapping_sink(TouchMapping{});
        log::daemon().info("KWin maps the touchscreen onto {} itself: touch coordinates are not rescaled to the desktop", output);
    } else if (measured) {
        store_touch_mapping(env, *measured);
    }
    return touchscreen;
}

}  // namespace lumenfold::output
