/*
 * Points an X11 input device at the virtual output with xinput map-to-output, trying up to
 * kInputMappingAttempts times. Each attempt first re-reads xrandr's query for the name that output
 * has at that moment, and keeps the given name when the query fails or lists none. The first
 * successful xinput run ends the loop with true.
 */
#include "common/geometry/display_geometry.h"
#include "common/log/log.h"
#include "common/output/input_mapping.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

std::string x11_mapping_target(std::string_view xrandr_query, const std::string& cached_name) {
    // The second word must equal "connected", so a "disconnected" line is skipped, and the first
    // matching line wins.
    for (auto line : text::lines(xrandr_query)) {
        const auto words = text::words(line);
        if (words.size() >= 2 && words[1] == "connected" && geometry::is_virtual_output_name(words[0]))
            return std::string(words[0]);
    }
    return cached_name;
}

bool map_x11_input_device_to_output(const OutputEnv& env, const std::string& device, const std::string& output) {
    for (int attempt = 1; attempt <= kInputMappingAttempts; ++attempt) {
        auto query = run_user_tool("xrandr", {"--query"});
        const auto target = query ? x11_mapping_target(query->stdout_text(), output) : output;
        auto result = run_user_tool("xinput", {"map-to-output", device, target});
        if (!result) {
            log::daemon().warn("Failed to execute xinput for '{}': {}", device, result.error().message);
        } else if (!result->success()) {
            log::daemon().warn("xinput map-to-output failed for '{}': {}", device, text::trimmed(result->stderr_text()));
        } else {
            log::daemon().info("Mapped X11 input device '{}' to {}", device, target);
            return true;
        }
        // 200 ms between attempts, with no pause after the last.
        if (attempt < kInputMappingAttempts) env.sleep_ms(200);
    }
    log::daemon().warn("Could not map X11 input device '{}' to {} after {} attempts", device, output, kInputMappingAttempts);
    return false;
}

}  // namespace lumenfold::output
