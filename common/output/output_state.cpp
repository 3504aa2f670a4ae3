/*
 * Holds the process-wide flags and resolves the virtual output's name. Off X11 the name is
 * kVirtualConnector; on X11 it is read from xrandr --query. The first name stored is returned from
 * then on.
 */
#include "common/output/output_state.h"

#include <mutex>
#include <optional>

#include "common/geometry/display_geometry.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

std::atomic<bool> GNOME_INITIAL_CONFIG_APPLIED{false};
std::atomic<std::uint64_t> KSCREEN_LAYOUT_GENERATION{0};

std::string virtual_output_name_from_xrandr(std::string_view xrandr_query) {
    for (auto line : text::lines(xrandr_query)) {
        // Only connector lines contain " connected" or " disconnected", and their first word is
        // the connector name.
        if (line.find(" connected") == std::string_view::npos && line.find(" disconnected") == std::string_view::npos) continue;
        const auto words = text::words(line);
        if (!words.empty() && geometry::is_virtual_output_name(words[0])) return std::string(words[0]);
    }
    return kVirtualConnector;
}

namespace {

std::mutex cached_name_mutex;
std::optional<std::string> cached_name;

std::string keep_name(std::string name) {
    std::lock_guard lock(cached_name_mutex);
    // Two callers may resolve outside the lock at once; keeping only the first stored name gives
    // every caller the same one.
    if (!cached_name) cached_name = std::move(name);  // the first answer stays
    return *cached_name;
}

}  // namespace

std::string virtual_output_name_cached() {
    {
        std::lock_guard lock(cached_name_mutex);
        if (cached_name) return *cached_name;
    }
    if (session::detect_display_backend() != DisplayBackend::X11) return keep_name(kVirtualConnector);
    // Drivers may report the connector under a longer name (DVI-I-1-1).
    const auto query = run_user_tool("xrandr", {"--query"});
    // Not cached, so a failed or timed-out xrandr is asked again on the next call.
    if (!query || query->timed_out || !query->success()) return kVirtualConnector;
    return keep_name(virtual_output_name_from_xrandr(query->stdout_text()));
}

}  // namespace lumenfold::output
