#pragma once
// "systemctl" for the calling account's systemd user manager.
#include <filesystem>

#include "common/process/process.h"

namespace lumenfold::session {

inline constexpr const char* kUserServiceName = "lumenfold.service";

// $HOME/.config/systemd/user/lumenfold.service ("." for an unset HOME): the unit of this
// account's user manager that the shell drives and the daemon's "install" writes.
std::filesystem::path user_unit_file();

// "systemctl" with the user bus environment filled in where this process's own lacks it
// (XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS under `run_user_root`/<uid>, when those exist);
// callers add "--user" and the verb.
process::Command systemctl_user_command(const std::filesystem::path& run_user_root = "/run/user");

}  // namespace lumenfold::session
