#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace lumenfold::files {

struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Writes all of `content` to the open descriptor, going on after interruptions; 0, or the errno
// of the write that failed.
int write_all(int fd, std::string_view content);

// Creates or truncates `path` (mode 0644 before the umask) and writes `content`. A symbolic link
// at `path` is refused rather than followed: these files live in folders other users can write
// to (/tmp, a user's home written by a more privileged daemon). With an `owner`, the opened file
// itself is handed to that user; that step's failure is ignored.
Result<void> overwrite_file_no_follow(const std::filesystem::path& path, std::string_view content,
                                      std::optional<FileOwner> owner = std::nullopt);

}  // namespace lumenfold::files
