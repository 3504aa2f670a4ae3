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

struct WriteOptions {
    // A link at the path is refused unless this is set. Follow only as the owner of the tree the
    // path lies in (see common/session/user_files.h): a user's link then leads only where that
    // user may write anyway.
    bool follow_links = false;
    bool append = false;               // add to the end instead of truncating
    mode_t create_mode = 0644;         // for a new file, before the umask
    std::optional<mode_t> exact_mode;  // set on the opened file, new or old
    // Handed the opened file itself (fchown: a link swapped in after the open cannot redirect it);
    // a failure of that step is ignored.
    std::optional<FileOwner> owner;
};

// Creates the file or opens it, then writes all of `content`.
Result<void> write_file_contents(const std::filesystem::path& path, std::string_view content, const WriteOptions& options);

// Creates or truncates `path` (mode 0644 before the umask) and writes `content`, refusing a link
// at `path`: these files live in folders other users can write to (/tmp, a user's home). With an
// `owner`, the opened file is handed to that user; that step's failure is ignored.
Result<void> overwrite_file_no_follow(const std::filesystem::path& path, std::string_view content,
                                      std::optional<FileOwner> owner = std::nullopt);

}  // namespace lumenfold::files
