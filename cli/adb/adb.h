#pragma once
// The adb tool: device serials and the target-device command forms. Every call runs through the
// shell's user runner, so adb sees the desktop session's environment.
#include <chrono>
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

// "adb [-s serial] args...": the preferred device, or a given serial. adb is stopped after
// `timeout` (longer for an install, which copies the whole app).
Result<process::Finished> run_adb_target_cmd(const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout = process::kDefaultTimeout);
Result<process::Finished> run_adb_serial_cmd(const std::optional<std::string>& serial, const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout = process::kDefaultTimeout);

// "adb args..." without a device choice.
Result<process::Finished> run_adb(const std::vector<std::string>& args, std::chrono::milliseconds timeout = process::kDefaultTimeout);

}  // namespace lumenfold::cli
