#include "cli/shell/version.h"

#include "cli/shell/update_layout_shim.h"

namespace lumenfold::cli {

void version_command(const ShellEnv& env) {
    env.o() << "LumenFold CLI version: " << kCliVersion << "\n";
    env.o() << "Installed daemon version: " << current_version() << "\n";
    if (const auto image = installed_current_target()) env.o() << "Current AppImage: " << image->string() << "\n";
}

}  // namespace lumenfold::cli
