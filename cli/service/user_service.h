#pragma once
// The daemon's systemd user service "lumenfold.service" and the systemctl calls made on it.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/shell/shell_env.h"
#include "common/process/process.h"
#include "common/session/systemctl_user.h"

namespace lumenfold::cli {

using session::kUserServiceName;

// $HOME/.config/systemd/user/lumenfold.service ("." when HOME is unset).
std::filesystem::path user_service_file();

// The unit that the install step puts beside the programs (<prefix>/lib/systemd/user), where the
// user manager finds it too.
std::filesystem::path installed_service_file(const ShellEnv& env);

// One of the two unit files exists.
bool user_service_installed(const ShellEnv& env);

// systemctl is installed and a unit file exists.
bool user_systemctl_available(const ShellEnv& env);

// "systemctl" with the user bus environment filled in where the shell's own lacks it; callers
// add "--user" and the verb.
process::Command systemctl_user_cmd(const ShellEnv& env);

// "systemctl --user <verb> lumenfold.service <extra...>", output captured.
Result<process::Finished> run_user_service(const ShellEnv& env, const std::string& verb, const std::vector<std::string>& extra = {});

// Reports a failed systemctl call, unless it failed only for want of a user bus (under sudo).
void print_user_service_error(const ShellEnv& env, const std::string& action, const process::Finished& output);

}  // namespace lumenfold::cli
