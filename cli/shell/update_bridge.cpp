#include "cli/shell/update_bridge.h"

#include "cli/shell/style.h"

namespace lumenfold::cli {

// TODO(update): wire to the update module's handlers.
void run_update_check(const ShellEnv& env) { style::say(env.o(), style::kRed, "Updates are not available in this build."); }
void run_update_install(const ShellEnv& env) { style::say(env.o(), style::kRed, "Updates are not available in this build."); }
void run_update_url(const ShellEnv& env, const std::optional<std::string>&) { style::say(env.o(), style::kRed, "Updates are not available in this build."); }
void run_rollback(const ShellEnv& env) { style::say(env.o(), style::kRed, "Updates are not available in this build."); }

}  // namespace lumenfold::cli
