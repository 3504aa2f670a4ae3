#include "cli/shell/output_control.h"

#include "cli/shell/style.h"

#if __has_include("common/output/output.h")
#include "common/output/output.h"
#define LUMENFOLD_HAS_OUTPUT_LAYER 1
#endif

namespace lumenfold::cli {

void disable_output_command(const ShellEnv& env) {
#ifdef LUMENFOLD_HAS_OUTPUT_LAYER
    output::disable_virtual_output();
#endif
    style::say(env.o(), style::kGreen, "Disabled LumenFold virtual output if present.");
}

}  // namespace lumenfold::cli
