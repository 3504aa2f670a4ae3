#pragma once
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// The banner, then the prompt loop with line editing and the history file, until "exit",
// "quit", Ctrl-C or the end of input. Never changes the daemon's state.
void run_interactive_shell(const ShellEnv& env);

}  // namespace lumenfold::cli
