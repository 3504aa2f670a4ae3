#pragma once
// Finding the running daemon process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

inline constexpr std::string_view kDaemonProgram = "lumenfold-daemon";

// pgrep/pkill arguments that select the daemon's processes: those of the desktop user whose
// process name is exactly the daemon program's. Never a pattern on command lines (an editor
// with a daemon source file open) and never another account's processes.
std::vector<std::string> daemon_process_match();

// A live (not zombie) daemon process of the desktop user other than this shell.
bool is_daemon_running(const ShellEnv& env);

// The daemon's process id: the user service's main process, else a daemon process of the
// desktop user.
std::optional<std::uint32_t> get_daemon_pid(const ShellEnv& env);

}  // namespace lumenfold::cli
