/*
 * Implements the command that switches the virtual output off. It prints the outcome in colour and
 * raises the failure flag when the teardown returns an error.
 */
#include "cli/shell/output_control.h"

#include "cli/shell/style.h"
#include "common/output/output_env.h"
#include "common/output/teardown.h"

namespace lumenfold::cli {

void disable_output_command(const ShellEnv& env) {
    // The output environment comes from shipped_output_env(), not from env, so the fixture paths
    // in ShellEnv do not reach this call.
    if (const auto disabled = output::disable_virtual_output(output::shipped_output_env()); !disabled) {
        style::say(env.o(), style::kRed, "Could not disable the LumenFold virtual output: " + disabled.error().message);
        env.report_failure();
        return;
    }
    style::say(env.o(), style::kGreen, "Disabled LumenFold virtual output if present.");
}

}  // namespace lumenfold::cli
