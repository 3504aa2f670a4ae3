/*
 * Turns a kscreen-doctor -o listing into a touch mapping for a KDE desktop.
 * measure_kscreen_touch_mapping grows the desktop's right and bottom extent from every output's
 * geometry and records where the virtual output starts. mapping() accepts that only with positive
 * extents and a virtual output seen. measure_touch_mapping_with_kscreen runs the tool and logs
 * failures, and store_touch_mapping forwards a result to the bound sink.
 */
#include <algorithm>
#include <limits>

#include "common/geometry/kscreen_parser.h"
#include "common/log/log.h"
#include "common/output/input_mapping.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {
namespace {

// Negative values become 0, and values above the uint32 maximum become that maximum.
std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<TouchMapping> KscreenTouchMeasurement::mapping() const {
    if (desktop_max_x <= 0 || desktop_max_y <= 0 || !virt_found) return std::nullopt;
    return TouchMapping{virt_x, virt_y, clamp_u32(desktop_max_x), clamp_u32(desktop_max_y)};
}

KscreenTouchMeasurement measure_kscreen_touch_mapping(std::string_view listing) {
    // The extent runs from the origin to the furthest right and bottom edges; outputs at
    // negative coordinates do not enlarge it.
    KscreenTouchMeasurement m;
    for (const auto& output : geometry::parse_kscreen_outputs(listing)) {
        if (!output.geometry) continue;
        const auto& g = *output.geometry;
        // Widened to 64 bits before adding, so x plus width cannot overflow; outputs at x 0 (1920
        // wide) and x 1920 (2560 wide) give desktop_max_x 4480.
        m.desktop_max_x = std::max<std::int64_t>(m.desktop_max_x, std::int64_t{g.x} + g.width);
        m.desktop_max_y = std::max<std::int64_t>(m.desktop_max_y, std::int64_t{g.y} + g.height);
        // If several outputs count as virtual, the last one listed supplies the offset.
        if (geometry::is_virtual_output_name(output.name)) {
            m.virt_x = g.x;
            m.virt_y = g.y;
            m.virt_found = true;
        }
    }
    return m;
}

std::optional<TouchMapping> measure_touch_mapping_with_kscreen() {
    log::daemon().info("update_touch_mapping_from_kscreen called");
    auto listing = run_user_tool("kscreen-doctor", {"-o"});
    if (!listing) {
        log::daemon().warn("kscreen-doctor -o failed to run");
        return std::nullopt;
    }
    // A non-zero exit is only logged; its stdout is measured all the same.
    if (!listing->success()) log::daemon().warn("kscreen-doctor -o returned non-zero status, but parsing stdout anyway");
    const auto text = listing->stdout_text();
    // Without kscreen-doctor's colour codes, which it writes even into a pipe.
    log::daemon().info("kscreen-doctor -o stdout: {}", geometry::strip_terminal_codes(text));
    const auto measurement = measure_kscreen_touch_mapping(text);
    const auto mapping = measurement.mapping();
    if (!mapping)
        log::daemon().warn("Failed to find virtual output geometry in kscreen-doctor: virt_found={}, desktop_max_x={}, desktop_max_y={}",
                           measurement.virt_found, measurement.desktop_max_x, measurement.desktop_max_y);
    return mapping;
}

void store_touch_mapping(const OutputEnv& env, const TouchMapping& mapping) {
    // With no sink bound, the mapping is only logged.
    if (env.touch_mapping_sink) env.touch_mapping_sink(mapping);
    log::daemon().warn("Updated touch mapping from kscreen-doctor: desktop {}x{}, virtual offset {},{}", mapping.desktop_width,
                       mapping.desktop_height, mapping.offset_x, mapping.offset_y);
}

}  // namespace lumenfold::output
