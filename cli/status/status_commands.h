#pragma once
// The displays: "status" box, "cache" and "recom" tables, and "cache clear".
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

void status_command(const ShellEnv& env);
void cache_command(const ShellEnv& env);
void cache_clear_command(const ShellEnv& env);
void recom_command(const ShellEnv& env);

}  // namespace lumenfold::cli
