#pragma once
// Looking up and creating the remembered-device entries that settings commands change, and the
// common ending of every settings command.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/shell/shell_env.h"
#include "common/config/config.h"
#include "common/config/new_device_entry.h"

namespace lumenfold::cli {

// Equal after ASCII lower-casing.
config::DeviceSetting* find_device_case_blind(config::Config& settings, std::string_view model);

// What a new entry made by a setting command has unless the command says otherwise: no address,
// the global size, rate, scale and latency, a 1920 x 1080 at 240 Hz capability, the user's own
// choice (no automatic profile) and preset 15.
config::NewDeviceValues shell_new_device_values();

// The change one setting command makes to the model's entry.
struct DeviceEntryChange {
    std::function<void(config::DeviceSetting&)> update;  // for an entry the model has (case-blind)
    config::NewDeviceValues new_entry;                   // for a model without one
    std::string updating;                                // said after `update`
    std::string saved_new;                               // said after the new entry
};

// The shape every per-device setting command shares once the caller has set the global value:
// the model's entry is changed or a new one appended (without a model, `no_model_warning` is
// said instead), the settings are saved, and "<done>" with `when_running` or "Settings will apply
// when daemon starts." is said by whether the daemon runs.
void store_device_setting(const ShellEnv& env, config::Config& settings, const std::optional<std::string>& model,
                          const DeviceEntryChange& change, std::string_view no_model_warning, const std::string& done,
                          std::string_view when_running);

// Strict unsigned decimal (an optional leading "+"), the whole text.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text);

// Saves; prints "Error saving config: ..." on failure, else `when_running` or `when_stopped`
// by whether the daemon runs. Returns whether the save worked.
bool save_and_report(const ShellEnv& env, const config::Config& settings, std::string_view code, const std::string& when_running,
                     const std::string& when_stopped, std::string_view error_code = "\x1b[1m");

}  // namespace lumenfold::cli
