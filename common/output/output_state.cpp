#include "common/output/output_state.h"

#include <mutex>

#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

std::atomic<bool> GNOME_INITIAL_CONFIG_APPLIED{false};
std::atomic<std::uint64_t> KSCREEN_LAYOUT_GENERATION{0};

std::string virtual_output_name_from_xrandr(std::string_view xrandr_query) {
    for (auto line : text::lines(xrandr_query)) {
        if (line.find(" connected") == std::string_view::npos && line.find(" disconnected") == std::string_view::npos) continue;
        const auto words = text::words(line);
        if (!words.empty() && words[0].find(kVirtualConnector) != std::string_view::npos) return std::string(words[0]);
    }
    return kVirtualConnector;
}

const std::string& virtual_output_name_cached() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [&] {
        name = kVirtualConnector;
        if (session::detect_display_backend() != DisplayBackend::X11) return;
        // Drivers may report the connector under a longer name (DVI-I-1-1).
        if (auto query = run_user_tool("xrandr", {"--query"})) name = virtual_output_name_from_xrandr(query->stdout_text());
    });
    return name;
}

}  // namespace lumenfold::output
