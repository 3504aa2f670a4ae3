#pragma once
// Finding the running daemon process.
#include <cstdint>
#include <optional>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// A live (not zombie) process matching "lumenfold-daemon" other than this shell.
bool is_daemon_running(const ShellEnv& env);

// The daemon's process id: the user service's main process, else a matching process whose
// command line is not a control-shell invocation ("daemon restart", "update", ...).
std::optional<std::uint32_t> get_daemon_pid(const ShellEnv& env);

}  // namespace lumenfold::cli
