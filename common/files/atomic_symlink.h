#pragma once
// Replacing a symbolic link in one step.
#include <filesystem>

#include "common/result.h"

namespace lumenfold::files {

// Points `link` at `target` by renaming a fresh link over it, so the link is never missing. The
// parent folder is created when needed. Acts as the owner of the tree `link` lies in (the desktop
// user inside that user's home; see common/session/user_files.h).
Result<void> atomic_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace lumenfold::files
