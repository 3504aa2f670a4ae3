#pragma once
// TEMPORARY until the update module lands: the install layout it owns.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenfold::cli {

inline std::filesystem::path lumenfold_data_dir() {
    if (const char* dir = std::getenv("LUMENFOLD_DATA_DIR")) return dir;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/share/lumenfold";
}
inline std::filesystem::path current_link_path() { return lumenfold_data_dir() / "current"; }
inline std::optional<std::filesystem::path> installed_current_target() { return std::nullopt; }
inline std::string current_version() { return "0.2.0"; }

}  // namespace lumenfold::cli
