/*
 * Maps a data directory to the fixed names of its update entries. The overloads without arguments
 * apply the same mapping to lumenfold_data_dir(). The "current" link path and link resolution are
 * delegated to the files module.
 */
#include "cli/update/data_dir.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

fs::path current_link_path(const fs::path& data_dir) { return files::current_link_path(data_dir); }
fs::path previous_link_path(const fs::path& data_dir) { return data_dir / "previous"; }
fs::path downloads_dir(const fs::path& data_dir) { return data_dir / "downloads"; }
fs::path versions_dir(const fs::path& data_dir) { return data_dir / "versions"; }
fs::path update_state_path(const fs::path& data_dir) { return data_dir / "update-state.json"; }

// The result is empty when the link is absent or does not resolve.
std::optional<fs::path> resolved_link_target(const fs::path& link) { return files::resolved_link_target(link); }

std::optional<fs::path> installed_current_target(const fs::path& data_dir) {
    // An empty result here means no image is installed.
    return resolved_link_target(current_link_path(data_dir));
}

fs::path current_link_path() { return current_link_path(lumenfold_data_dir()); }
fs::path previous_link_path() { return previous_link_path(lumenfold_data_dir()); }
std::optional<fs::path> installed_current_target() { return installed_current_target(lumenfold_data_dir()); }

}  // namespace lumenfold::update
