#include "cli/settings/device_entries.h"

#include <charconv>
#include <cstdint>

#include "cli/service/daemon_process.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {

config::DeviceSetting* find_device_case_blind(config::Config& settings, std::string_view model) {
    const std::string wanted = text::to_lower(model);
    for (auto& device : settings.devices)
        if (device.model.size() == model.size() && text::to_lower(device.model) == wanted) return &device;
    return nullptr;
}

config::DeviceSetting new_device_entry(const config::Config& settings, const std::string& model) {
    config::DeviceSetting device;
    device.model = model;
    device.ip = "";
    device.width = settings.client_width;
    device.height = settings.client_height;
    device.fps = settings.fps;
    device.latency_threshold_ms = settings.latency_threshold_ms;
    device.display_scale = settings.display_scale;
    device.display_mode = settings.display_mode;
    device.display_placement = settings.display_placement;
    device.bitrate = settings.bitrate;
    device.max_width = 1920;
    device.max_height = 1080;
    device.max_fps = 240;
    device.quality_warning = false;
    device.auto_display_profile = false;
    device.encoder_preset = 15;
    device.video_codec = "auto";
    device.encoder_mode = "auto";
    return device;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
template std::optional<std::uint8_t> parse_unsigned<std::uint8_t>(std::string_view);
template std::optional<std::uint32_t> parse_unsigned<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> parse_unsigned<std::uint64_t>(std::string_view);

bool save_and_report(const ShellEnv& env, const config::Config& settings, std::string_view code, const std::string& when_running,
                     const std::string& when_stopped, std::string_view error_code) {
    if (auto saved = config::save_config(settings); !saved) {
        style::say(env.o(), error_code, "Error saving config: " + saved.error().message);
        return false;
    }
    style::say(env.o(), code, is_daemon_running(env) ? when_running : when_stopped);
    return true;
}

}  // namespace lumenfold::cli
