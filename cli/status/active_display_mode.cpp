#include "cli/status/active_display_mode.h"

#include <charconv>
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "common/session/run_as_user.h"
#include "common/config/config.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

void erase_all(std::string& text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what)) text.erase(pos, what.size());
}

std::string tool_output(const std::string& program, const std::vector<std::string>& args) {
    auto finished = session::shell::run_command_as_user(program, args);
    return finished ? finished->stdout_text() : std::string();
}

// The settings' size and rate, marked inactive.
DisplayModeText from_settings(session::DisplayBackend backend) {
    auto settings = config::load_config();
    std::uint32_t rate = settings.fps;
    if (const auto model = get_raw_device_model()) {
        const auto* device = config::find_device(settings, *model);
        rate = device ? device->fps : 60;
    }
    return {fmt::format("{}x{}", settings.client_width, settings.client_height),
            fmt::format("{:.2f} Hz ({} / inactive)", static_cast<double>(rate), session::display_backend_name(backend))};
}

}  // namespace

std::optional<DisplayModeText> display_mode_from_wlr_randr(const std::string& output) {
    bool inside = false;
    for (auto raw : text::lines(output)) {
        const auto line = text::trim(raw);
        if (line.starts_with("DVI-I-1")) {
            inside = true;
            continue;
        }
        if (inside && (line.empty() || line.starts_with("eDP-1"))) inside = false;
        if (!inside || line.find("current") == std::string_view::npos) continue;
        const auto comma = line.find(',');
        std::string resolution(line.substr(0, comma));
        erase_all(resolution, "px");
        DisplayModeText mode{text::trimmed(resolution), "60.00 Hz"};
        if (comma != std::string_view::npos) {
            std::string rate(line.substr(comma + 1));
            if (const auto next = rate.find(','); next != std::string::npos) rate.erase(next);
            for (auto noise : {"Hz", "(preferred", "(current", ")"}) erase_all(rate, noise);
            rate = text::trimmed(rate);
            double value = 0;
            const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
            if (!rate.empty() && error == std::errc() && end == rate.data() + rate.size()) mode.refresh = fmt::format("{:.2f} Hz", value);
            else mode.refresh = fmt::format("{} Hz", rate);
        }
        return mode;
    }
    return std::nullopt;
}

std::optional<DisplayModeText> display_mode_from_xrandr(const std::string& output) {
    for (auto line : text::lines(output)) {
        if (!line.starts_with("DVI-I-1 connected")) continue;
        const auto words = text::words(line);
        if (words.size() > 2) return DisplayModeText{std::string(words[2]), "X11"};
    }
    return std::nullopt;
}

std::optional<DisplayModeText> display_mode_from_kscreen(const std::string& output) {
    bool counts = false;
    for (auto raw : text::lines(output)) {
        const auto line = text::trim(raw);
        if (line.starts_with("Output:")) {
            const auto words = text::words(line);
            const std::string name = words.size() > 2 ? std::string(words[2]) : std::string();
            bool connected = false;
            for (auto word : words) connected = connected || word == "connected";
            const bool primary = line.find("priority 1") != std::string_view::npos || line.find("primary") != std::string_view::npos;
            const bool builtin = name.starts_with("eDP") || name.starts_with("DSI") || name.starts_with("LVDS");
            counts = connected && !primary && !builtin;
            continue;
        }
        if (counts && line.starts_with("Mode:")) return DisplayModeText{text::trimmed(line.substr(5)), "KScreen"};
    }
    return std::nullopt;
}

DisplayModeText get_active_display_mode() {
    const auto backend = session::detect_display_backend();
    std::optional<DisplayModeText> found;
    switch (backend) {
        case session::DisplayBackend::Niri:
        case session::DisplayBackend::Wlroots: found = display_mode_from_wlr_randr(tool_output("wlr-randr", {})); break;
        case session::DisplayBackend::X11: found = display_mode_from_xrandr(tool_output("xrandr", {"--query"})); break;
        case session::DisplayBackend::KdeKwin: found = display_mode_from_kscreen(tool_output("kscreen-doctor", {"-o"})); break;
        default: break;
    }
    return found.value_or(from_settings(backend));
}

}  // namespace lumenfold::cli
