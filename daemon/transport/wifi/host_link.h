#pragma once
// Small questions the streaming server asks the machine: the host address to tell the client,
// boolean environment switches, and whether an Android phone is plugged in by USB (keeping the
// adb reverse tunnel for the stream port in place when it is). Failures give the neutral answer.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"

namespace lumenfold::transport::wifi {

// The outgoing address of the default route ("ip route get 1.1.1.1", its "src" field).
std::optional<std::string> get_host_ip_address();

// True only for "1", "on", "ON", "yes", "YES", "true", "TRUE".
bool env_flag(const char* name);

// Runs adb from PATH with `args`; nullopt when it cannot be started.
std::optional<process::Finished> run_adb_cmd_as_user(const std::vector<std::string>& args);

// An Android maker's device on USB that adb lists as attached; makes sure "adb reverse tcp:7654
// tcp:7654" is in place. Blocking: starts up to three adb processes.
bool is_usb_available(const std::filesystem::path& usb_devices_dir = "/sys/bus/usb/devices");

}  // namespace lumenfold::transport::wifi
