/*
 * Maps the virtual touchscreen and stylus to a GNOME monitor by writing each device's relocatable
 * GSettings "output" key with the monitor's vendor, product and serial. The identity comes from
 * Mutter's GetCurrentState reply over the session bus, read only as its single-quoted strings.
 * map_gnome_virtual_inputs repeats the lookup and both writes until they succeed together or the
 * attempts run out.
 */
#include <algorithm>
#include <fmt/format.h>

#include "common/log/log.h"
#include "common/output/input_mapping.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace {

// Vendor, product and serial of the monitor on connector `output`, from Mutter's state.
std::optional<std::vector<std::string>> gnome_output_spec(const std::string& output) {
    auto state = run_user_tool("gdbus", {"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
                                         "/org/gnome/Mutter/DisplayConfig", "--method",
                                         "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
    // A failed launch or non-zero exit of gdbus gives no identity, and the caller's loop tries
    // again later.
    if (!ran_successfully(state)) return std::nullopt;
    const auto strings = parse_single_quoted_strings(state->stdout_text());
    const auto at = std::ranges::find(strings, output);
    // The three strings right after the connector name are taken as the identity, so the name
    // needs three more strings after it: with the name second to last, end - at is 2 and nothing
    // is returned.
    if (at == strings.end() || strings.end() - at < 4) return std::nullopt;
    return std::vector<std::string>(at + 1, at + 4);
}

}  // namespace

bool map_gnome_input_device(const std::string& schema, const std::string& path, const std::vector<std::string>& output_spec) {
    // The relocatable form "schema:path" picks the per-device settings object under that path.
    const auto relocatable = fmt::format("{}:{}", schema, path);
    auto set = run_user_tool("gsettings", {"set", relocatable, "output", gvariant_string_array(output_spec)});
    if (!set) {
        log::daemon().warn("Failed to execute gsettings for {}: {}", path, set.error().message);
        return false;
    }
    if (!set->success()) {
        log::daemon().warn("Failed to map GNOME input device {}: {}", path, text::trimmed(set->stderr_text()));
        return false;
    }
    // A zero exit alone is not trusted: the key is read back, and success needs the stored array
    // to match output_spec string for string.
    auto get = run_user_tool("gsettings", {"get", relocatable, "output"});
    return get && parse_single_quoted_strings(get->stdout_text()) == output_spec;
}

bool map_gnome_virtual_inputs(const OutputEnv& env, const std::string& output) {
    // Up to kInputMappingAttempts (100) tries with 200 ms between them, so roughly 20 s before
    // giving up; there is no pause after the last try.
    for (int attempt = 1; attempt <= kInputMappingAttempts; ++attempt) {
        if (auto spec = gnome_output_spec(output)) {
            const bool touch = map_gnome_input_device("org.gnome.desktop.peripherals.touchscreen",
                                                      "/org/gnome/desktop/peripherals/touchscreens/2506:0012/", *spec);
            const bool stylus = map_gnome_input_device("org.gnome.desktop.peripherals.tablet",
                                                       "/org/gnome/desktop/peripherals/tablets/2506:0010/", *spec);
            // Both devices must be mapped in the same attempt; when only one succeeds, both are
            // written again on the next attempt.
            if (touch && stylus) {
                log::daemon().info("Mapped GNOME touch and stylus devices to {}", output);
                return true;
            }
        }
        if (attempt < kInputMappingAttempts) env.sleep_ms(200);
    }
    log::daemon().warn("Could not map GNOME touch and stylus devices to {}", output);
    return false;
}

}  // namespace lumenfold::output
