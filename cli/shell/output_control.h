#pragma once
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// "display disable" / "output disable": switch the virtual output off now.
void disable_output_command(const ShellEnv& env);

}  // namespace lumenfold::cli
