#pragma once
// "client install", "client start", "client stop", "client restart".
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cli/shell/shell_env.h"
#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::cli {

inline constexpr const char* kClientApkName = "debug-Dv0.2.0.apk";

// The client package beside the installation, else under ~/.local/share/lumenfold/share.
Result<std::filesystem::path> find_apk_file(const ShellEnv& env);

void client_install(const ShellEnv& env);
void client_start(const ShellEnv& env);
void client_stop(const ShellEnv& env);
void client_restart(const ShellEnv& env);

// Starts the app on a device, with the host address as the "host_ip" extra when known.
Result<process::Finished> start_client_app(const std::optional<std::string>& serial, const std::optional<std::string>& host_ip);

}  // namespace lumenfold::cli
