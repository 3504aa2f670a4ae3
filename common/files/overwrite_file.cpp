#include "common/files/overwrite_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error/os_error.h"

namespace lumenfold::files {

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

Result<void> overwrite_file_no_follow(const std::filesystem::path& path, std::string_view content, std::optional<FileOwner> owner) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
    if (const int error = write_all(fd, content); error != 0) {
        ::close(fd);
        return fail(path.string() + ": " + os_error_text(error));
    }
    // fchown on the descriptor: a link swapped in after the open cannot redirect the ownership.
    if (owner) (void)!::fchown(fd, owner->uid, owner->gid);
    if (::close(fd) != 0) return fail(path.string() + ": " + os_error_text(errno));
    return {};
}

}  // namespace lumenfold::files
