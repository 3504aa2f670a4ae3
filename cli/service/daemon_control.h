#pragma once
// Starting, stopping and restarting the daemon: through the user service when it is installed,
// else directly as a background process.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/shell/shell_env.h"
#include "common/session/user_context.h"

namespace lumenfold::cli {

// Starts the daemon unless it runs; messages only when not quiet.
void ensure_daemon_running(const ShellEnv& env, bool quiet);

// Switches the virtual output off, stops the service and every daemon process.
void stop_daemon(const ShellEnv& env);

// Restarts through the service, else stops and starts directly.
void restart_daemon(const ShellEnv& env);

// TERM each daemon process, KILL it when it is still there after 2 s; then pkill the desktop
// user's processes named exactly like the daemon.
void stop_daemon_processes(const ShellEnv& env);

// "start", "stop", "restart", "enable", "disable"; anything else does nothing.
void handle_daemon_service_action(const ShellEnv& env, const std::string& action);

// The daemon executable a direct start runs (first existing candidate, else the bare name).
std::filesystem::path find_daemon_executable(const ShellEnv& env);

}  // namespace lumenfold::cli

namespace lumenfold::cli {

// The desktop's own tool switches the virtual output off (wlr-randr, xrandr or kscreen-doctor by
// backend), under the name that tool lists it by.
void switch_virtual_output_off();

// The program and arguments that list the outputs on `backend`, and the command that then switches
// the virtual output off, named as `listing` (that program's output) names it. Empty where the
// desktop drops the output with the daemon (GNOME, unknown Wayland desktops).
std::vector<std::string> output_listing_command(session::DisplayBackend backend);
std::vector<std::string> output_off_command(session::DisplayBackend backend, std::string_view listing);

}  // namespace lumenfold::cli
