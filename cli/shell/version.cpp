/*
 * Prints the CLI's build version, the installed daemon version read from the update data directory
 * and, when one is known, the current image path.
 */
#include "cli/shell/version.h"

#include "cli/update/data_dir.h"
#include "cli/update/update_state.h"
#include "common/version/version.h"

namespace lumenfold::cli {

void version_command(const ShellEnv& env) {
    env.o() << "LumenFold CLI version: " << version::build_version() << "\n";
    env.o() << "Installed daemon version: " << update::current_version(update::lumenfold_data_dir()) << "\n";
    // The image line is left out entirely when installed_current_target yields nothing.
    if (const auto image = update::installed_current_target(update::lumenfold_data_dir())) env.o() << "Current AppImage: " << image->string() << "\n";
}

}  // namespace lumenfold::cli
