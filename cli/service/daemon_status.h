#pragma once
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// The "daemon" / "daemon status" display.
void show_daemon_status(const ShellEnv& env);

}  // namespace lumenfold::cli
