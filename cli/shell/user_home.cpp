#include "cli/shell/user_home.h"

#include <cstdlib>

namespace lumenfold::cli {

// TODO(session): resolve through the desktop user context.
std::filesystem::path desktop_user_home() {
    const char* home = std::getenv("HOME");
    return home ? home : ".";
}

std::filesystem::path lumenfold_config_dir() { return desktop_user_home() / ".config" / "lumenfold"; }

}  // namespace lumenfold::cli
