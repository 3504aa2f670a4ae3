#pragma once
#include <filesystem>

namespace lumenfold::cli {

// The desktop user's home directory, from the password database.
std::filesystem::path desktop_user_home();

// ".config/lumenfold" under it.
std::filesystem::path lumenfold_config_dir();

}  // namespace lumenfold::cli
