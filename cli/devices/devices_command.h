#pragma once
// "devices": the WiFi devices that may stream, and those waiting for the user's approval.
#include <optional>
#include <string>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// "devices" lists; "devices approve <number|model>" approves a waiting device; "devices forget
// <model>" withdraws a model's approval.
void devices_command(const ShellEnv& env, const std::optional<std::string>& arguments);

// The status box's line about waiting devices ("" when none waits).
std::string waiting_devices_summary();

}  // namespace lumenfold::cli
