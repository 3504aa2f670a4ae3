#pragma once
// The data directory of LumenFold: installed daemon images and their state (the shell's updates),
// and the WiFi device approvals that the daemon and the shell share.
#include <filesystem>
#include <optional>

namespace lumenfold::files {

// LUMENFOLD_DATA_DIR when set and not empty, else `home`/.local/share/lumenfold; made absolute
// so links written below it point at the right files from anywhere.
std::filesystem::path lumenfold_data_dir_for_home(const std::filesystem::path& home);

// The same for this process's $HOME ("." for an unset HOME).
std::filesystem::path lumenfold_data_dir();

// The same for the desktop user's home (from the password database, as for config.json): the
// daemon may run as another account than the user, and both programs must find one directory.
std::filesystem::path desktop_user_data_dir();

// The link to the active daemon image in `data_dir`: what the user service starts, and what the
// shell's update and rollback switch.
std::filesystem::path current_link_path(const std::filesystem::path& data_dir);

// A link resolved to its final target, when the link exists and resolves.
std::optional<std::filesystem::path> resolved_link_target(const std::filesystem::path& link);

}  // namespace lumenfold::files
