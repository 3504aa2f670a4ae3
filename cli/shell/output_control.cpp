#include "cli/shell/output_control.h"

#include "cli/shell/style.h"
#include "common/output/output.h"

namespace lumenfold::cli {

void disable_output_command(const ShellEnv& env) {
    output::disable_virtual_output();
    style::say(env.o(), style::kGreen, "Disabled LumenFold virtual output if present.");
}

}  // namespace lumenfold::cli
