#pragma once
// Replacing a file so that readers see the old or the new content, never a part of it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace lumenfold::config {

struct FileAttributes {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits only
};

// Both operations act as the owner of the tree the path lies in (the desktop user for a path in
// that user's home; see common/session/user_files.h), so a link there never lends this process's
// rights.

// Owner, group and permission bits of an existing regular file (following links), else nothing.
std::optional<FileAttributes> existing_file_attributes(const std::filesystem::path& path);

// Writes `content` to a new temporary file in the same folder (created exclusively, never through
// a link), gives it `keep` (owner, group, mode of the file it replaces) when set, flushes it to
// disk and renames it over `path`. On failure the temporary file is removed and `path` is
// untouched.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                     const std::optional<FileAttributes>& keep);

}  // namespace lumenfold::config
