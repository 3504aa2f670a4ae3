/*
 * Helpers for the shell's settings commands. They find a device entry by model regardless of case,
 * add or update it, and save the config with a message chosen by whether the daemon runs.
 * store_device_setting applies a change through its update callback or creates an entry from the
 * change's new-entry values, then saves through save_and_report.
 */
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

config::NewDeviceValues shell_new_device_values() {
    return {.ip = "", .encoder_preset = 15, .max_width = 1920, .max_height = 1080, .max_fps = 240, .auto_display_profile = false};
}

void store_device_setting(const ShellEnv& env, config::Config& settings, const std::optional<std::string>& model,
                          const DeviceEntryChange& change, std::string_view no_model_warning, const std::string& done,
                          std::string_view when_running) {
    // Without a model nothing is stored, yet the config is still saved and the done message
    // printed.
    if (!model) {
        style::say(env.o(), style::kYellow, no_model_warning);
    } else if (auto* entry = find_device_case_blind(settings, *model)) {
        change.update(*entry);
        style::say(env.o(), style::kBold, change.updating);
    } else {
        settings.devices.push_back(config::new_device_entry(settings, *model, change.new_entry));
        style::say(env.o(), style::kBold, change.saved_new);
    }
    // The running message appends when_running to done; a stopped daemon gets a fixed notice
    // instead.
    save_and_report(env, settings, style::kBold, done + std::string(when_running), done + "Settings will apply when daemon starts.");
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    // A leading plus is allowed, so '+42' gives 42; from_chars rejects a minus for unsigned types,
    // and out-of-range input such as '300' for uint8_t, or trailing text, gives nothing.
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
    // The message is chosen by a fresh process check made after the save.
    style::say(env.o(), code, is_daemon_running(env) ? when_running : when_stopped);
    return true;
}

}  // namespace lumenfold::cli
