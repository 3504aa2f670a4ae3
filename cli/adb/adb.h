#pragma once
// The adb tool: device serials and the target-device command forms. Every call runs through the
// shell's user runner, so adb sees the desktop session's environment.
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::cli {

// Serials of "adb devices" lines in state "device". Nothing when adb cannot run.
std::vector<std::string> list_adb_device_serials();

// A serial with ':' is a network device; prefer USB ones.
std::optional<std::string> get_adb_serial();
std::optional<std::string> get_usb_adb_serial();
bool has_adb_serial(const std::string& serial);

// "adb [-s serial] args...": the preferred device, or a given serial.
Result<process::Finished> run_adb_target_cmd(const std::vector<std::string>& args);
Result<process::Finished> run_adb_serial_cmd(const std::optional<std::string>& serial, const std::vector<std::string>& args);

// "adb args..." without a device choice.
Result<process::Finished> run_adb(const std::vector<std::string>& args);

}  // namespace lumenfold::cli
