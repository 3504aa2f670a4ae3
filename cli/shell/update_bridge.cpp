/*
 * Adapts the update module's commands to the shell. Each call builds an update context whose
 * running check and restart hooks call back into this shell's daemon control, with output going to
 * the shell's stream. The subcommand is then passed on as text.
 */
#include "cli/shell/update_bridge.h"

#include "cli/service/daemon_control.h"
#include "cli/service/daemon_process.h"
#include "cli/update/update_commands.h"

namespace lumenfold::cli {
namespace {

// The update module's context, with this shell's daemon control and output.
update::UpdateContext update_context(const ShellEnv& env) {
    // The lambdas capture env by reference, so the context must not outlive the call that built
    // it; each caller here uses it within one statement.
    auto context = update::shell_update_context({.is_running = [&env] { return is_daemon_running(env); }, .restart = [&env] { restart_daemon(env); }});
    context.out = env.out;
    return context;
}

}  // namespace

void run_update_check(const ShellEnv& env) { update::run_update_command(update_context(env), "check"); }
void run_update_install(const ShellEnv& env) { update::run_update_command(update_context(env), ""); }
void run_update_url(const ShellEnv& env, const std::optional<std::string>& argument) {
    // An absent argument gives "url " with a trailing blank, which is passed on unchanged.
    update::run_update_command(update_context(env), "url " + argument.value_or(""));
}
void run_rollback(const ShellEnv& env) { update::run_rollback_command(update_context(env)); }

}  // namespace lumenfold::cli
