#pragma once
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// "LumenFold CLI version", the installed daemon version and, when known, the active image.
void version_command(const ShellEnv& env);

}  // namespace lumenfold::cli
