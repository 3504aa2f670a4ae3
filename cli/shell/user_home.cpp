/*
 * Finds the desktop user's home through the session module's user context, and derives the shell's
 * config directory beneath it.
 */
#include "cli/shell/user_home.h"

#include "common/session/user_context.h"

namespace lumenfold::cli {

std::filesystem::path desktop_user_home() { return session::resolve_user_context().home; }

// Example: a home of /home/u gives /home/u/.config/lumenfold.
std::filesystem::path lumenfold_config_dir() { return desktop_user_home() / ".config" / "lumenfold"; }

}  // namespace lumenfold::cli
