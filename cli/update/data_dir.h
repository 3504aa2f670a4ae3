#pragma once
// The data directory of installed daemon images:
//   downloads/<file>.tmp    a download in progress
//   versions/<file>         verified images (mode 0755), never deleted
//   current, previous       symbolic links to the active image and the one before it
//   update-state.json       UpdateState
//   logs/daemon.log         log of a directly started daemon
#include <filesystem>
#include <optional>

#include "common/files/data_dir.h"

namespace lumenfold::update {

// LUMENFOLD_DATA_DIR when set, else $HOME/.local/share/lumenfold.
using files::lumenfold_data_dir;

std::filesystem::path current_link_path(const std::filesystem::path& data_dir);
std::filesystem::path previous_link_path(const std::filesystem::path& data_dir);
std::filesystem::path downloads_dir(const std::filesystem::path& data_dir);
std::filesystem::path versions_dir(const std::filesystem::path& data_dir);
std::filesystem::path update_state_path(const std::filesystem::path& data_dir);

// A link resolved to its final target, when the link exists and resolves.
std::optional<std::filesystem::path> resolved_link_target(const std::filesystem::path& link);

// The "current" link resolved, when an image is installed.
std::optional<std::filesystem::path> installed_current_target(const std::filesystem::path& data_dir);

// The same in the data directory of this environment (for "version" and the daemon status).
std::filesystem::path current_link_path();
std::filesystem::path previous_link_path();
std::optional<std::filesystem::path> installed_current_target();

}  // namespace lumenfold::update
