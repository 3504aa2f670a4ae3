#pragma once
// Looking up and creating the remembered-device entries that settings commands change, and the
// common ending of every settings command.
#include <optional>
#include <string>
#include <string_view>

#include "cli/shell/shell_env.h"
#include "common/config/config.h"

namespace lumenfold::cli {

// Equal after ASCII lower-casing.
config::DeviceSetting* find_device_case_blind(config::Config& settings, std::string_view model);

// A new entry for `model` from the global settings: the fields every command shares. The caller
// sets what differs per command.
config::DeviceSetting new_device_entry(const config::Config& settings, const std::string& model);

// Strict unsigned decimal (an optional leading "+"), the whole text.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text);

// Saves; prints "Error saving config: ..." on failure, else `when_running` or `when_stopped`
// by whether the daemon runs. Returns whether the save worked.
bool save_and_report(const ShellEnv& env, const config::Config& settings, std::string_view code, const std::string& when_running,
                     const std::string& when_stopped, std::string_view error_code = "\x1b[1m");

}  // namespace lumenfold::cli
