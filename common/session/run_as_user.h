#pragma once
// Running a desktop tool with the desktop user's session environment. All runners are thin layers
// over process::run. When this process runs as root for another desktop user, the child takes
// that user's account (groups, gid, uid) before exec, with HOME, USER and LOGNAME set to theirs:
// a root child would run whatever a user-controlled D-Bus address ("unixexec:") names as root.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"
#include "common/session/user_context.h"

namespace lumenfold::session {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// XDG_SESSION_TYPE, then (when present) XDG_CURRENT_DESKTOP, DESKTOP_SESSION,
// DBUS_SESSION_BUS_ADDRESS, DISPLAY, XAUTHORITY, [NIRI_SOCKET], then WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR, in this order.
EnvPairs session_environment(const UserContext& context, bool with_niri_socket);

// The desktop user's account for a child, when this process is root and the user is another
// account; nothing otherwise (the child simply inherits this process's account).
std::optional<process::Credentials> child_credentials(const UserContext& context);
// Sets `command` to run as the desktop user (child_credentials), adding the user's HOME, USER and
// LOGNAME when it switches; changes nothing otherwise.
void run_as_desktop_user(process::Command& command, const UserContext& context);

// A prepared, not started, process description; the caller adds arguments. No NIRI_SOCKET.
process::Command command_as_user(const std::string& program);
process::Command command_as_user(const UserContext& context, const std::string& program);

// The output layer's runner (both programs): adds NIRI_SOCKET, applies `extra_env` after the
// session variables (so they override them), logs "Running command as user: {}" at info level
// before starting, waits and captures.
namespace output {
Result<process::Finished> run_command_as_user(const std::string& program, const std::vector<std::string>& args,
                                              const EnvPairs& extra_env = {});
Result<process::Finished> run_command_as_user(const UserContext& context, const std::string& program,
                                              const std::vector<std::string>& args, const EnvPairs& extra_env = {});
}  // namespace output

// The shell's runner: session variables only (no NIRI_SOCKET, no extra pairs), no log line.
namespace shell {
Result<process::Finished> run_command_as_user(const std::string& program, const std::vector<std::string>& args);
Result<process::Finished> run_command_as_user(const UserContext& context, const std::string& program,
                                              const std::vector<std::string>& args);
}  // namespace shell

}  // namespace lumenfold::session
