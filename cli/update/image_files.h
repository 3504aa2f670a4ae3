#pragma once
// Operations on downloaded images: digest, a trial run, and link replacement.
#include <filesystem>
#include <string>

#include "common/files/atomic_symlink.h"
#include "common/result.h"

namespace lumenfold::update {

// Lower-case hexadecimal SHA-256 through sha256sum, or shasum -a 256.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Runs the image with "--version"; an image that cannot start or fails is refused.
Result<void> test_appimage(const std::filesystem::path& path);

// Points `link` at `target` by renaming a fresh link over it, so the link is never missing.
using files::atomic_symlink;

}  // namespace lumenfold::update
