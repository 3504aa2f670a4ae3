/*
 * Writes text to a path through a raw descriptor, with options for refusing links, appending,
 * modes and a new owner; overwrite_file_no_follow is the plain form that truncates, refuses links
 * and may hand the file over.
 */
#include "common/files/overwrite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error/os_error.h"

namespace lumenfold::files {

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        // An interrupted write is retried; a write of zero bytes reports EIO so the loop cannot
        // spin forever.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

Result<void> write_file_contents(const std::filesystem::path& path, std::string_view content, const WriteOptions& options) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
    // O_NOFOLLOW makes the open fail when the last path component is a link.
    if (!options.follow_links) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, options.create_mode);
    if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
    const auto fail_closing = [&](int error) {
        ::close(fd);
        return fail(path.string() + ": " + os_error_text(error));
    };
    // fchmod sets exact_mode regardless of the umask, unlike create_mode.
    if (options.exact_mode && ::fchmod(fd, *options.exact_mode) != 0) return fail_closing(errno);
    if (const int error = write_all(fd, content); error != 0) return fail_closing(error);
    // The result of fchown is deliberately discarded.
    if (options.owner) (void)!::fchown(fd, options.owner->uid, options.owner->gid);
    // close can report a delayed write error, so its result is checked.
    if (::close(fd) != 0) return fail(path.string() + ": " + os_error_text(errno));
    return {};
}

Result<void> overwrite_file_no_follow(const std::filesystem::path& path, std::string_view content, std::optional<FileOwner> owner) {
    return write_file_contents(path, content, WriteOptions{.owner = owner});
}

}  // namespace lumenfold::files
