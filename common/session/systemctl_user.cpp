/*
 * Finds this account's user unit file and builds a systemctl command that reaches the user
 * manager, taking bus settings from the runtime directory where the environment lacks them.
 */
#include "common/session/systemctl_user.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumenfold::session {
namespace fs = std::filesystem;

fs::path user_unit_file() {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".config/systemd/user" / kUserServiceName;
}

process::Command systemctl_user_command(const fs::path& run_user_root) {
    process::Command command{.program = "systemctl"};
    const auto runtime_dir = run_user_root / std::to_string(::getuid());
    std::error_code ignored;
    // Variables already set are left to be inherited; with uid 1000 and the default root,
    // /run/user/1000 and its bus socket are used.
    if (!std::getenv("XDG_RUNTIME_DIR") && fs::exists(runtime_dir, ignored))
        command.extra_env.emplace_back("XDG_RUNTIME_DIR", runtime_dir.string());
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && fs::exists(runtime_dir / "bus", ignored))
        command.extra_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir / "bus").string());
    return command;
}

}  // namespace lumenfold::session
