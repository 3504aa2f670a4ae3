#pragma once
// The update commands as the dispatch table runs them: each error text the update module
// returns is printed in red.
#include <optional>
#include <string>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

void run_update_check(const ShellEnv& env);
void run_update_install(const ShellEnv& env);
void run_update_url(const ShellEnv& env, const std::optional<std::string>& argument);
void run_rollback(const ShellEnv& env);

}  // namespace lumenfold::cli
