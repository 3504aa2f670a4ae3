#pragma once
// Making sure a tablet is reachable over adb, and the USB tunnel of the streaming port.
#include <optional>
#include <string>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// adb installed and a device present; otherwise prints what to check and returns false.
bool ensure_adb_device(const ShellEnv& env);

// Connects adb over Wi-Fi to the streaming tablet (or the stored client address) when adb does
// not list it yet.
void ensure_adb_connected(const ShellEnv& env);

// "adb reverse tcp:7654 tcp:7654" on a detached thread when an Android USB device is attached.
void setup_adb_forwarding(const ShellEnv& env);
void setup_adb_forwarding_for_serial(const std::optional<std::string>& serial);

}  // namespace lumenfold::cli
