/*
 * Replaces files atomically. A uniquely named temporary is created exclusively beside the target,
 * then filled, given the kept owner and mode, flushed, closed and renamed over the target, and
 * finally the folder is flushed. Both public calls do their filesystem work inside
 * session::as_owner_of_tree. FdGuard closes the temporary on early returns, and the error path
 * unlinks it.
 */
#include "common/config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "common/session/user_files.h"

namespace lumenfold::config {
namespace {

std::string errno_text() { return std::strerror(errno); }

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() { close_now(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    // Returns close's result so a failed close can fail the write. Setting fd_ to -1 keeps the
    // destructor from closing again.
    int close_now() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The process id, a process-wide counter and 32 random bits make clashes between processes and
// threads unlikely. A clash shows as EEXIST and is retried.
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ".tmp-%d-%u-%08llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(generator() & 0xffffffffULL));
    return buffer;
}

// Loops because write may accept fewer bytes than asked; EINTR repeats the call.
Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> fill_temporary(int fd, std::string_view content, const std::optional<FileAttributes>& keep) {
    if (auto written = write_all(fd, content); !written) return written;
    if (keep) {
        struct stat own {};
        if (::fstat(fd, &own) != 0) return fail(errno_text());
        // fchown is called only when owner or group differ, so a process that already matches them
        // does not need the right to change ownership.
        if ((own.st_uid != keep->owner || own.st_gid != keep->group) && ::fchown(fd, keep->owner, keep->group) != 0)
            return fail("could not keep the owner of the file: " + errno_text());
        if (::fchmod(fd, keep->mode) != 0) return fail("could not keep the mode of the file: " + errno_text());
    }
    // Flushing before the rename keeps the target name from pointing at data not yet on disk.
    if (::fsync(fd) != 0) return fail(errno_text());
    return {};
}

void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename itself is already atomic
    ::close(fd);
}

Result<void> replace_file_here(const std::filesystem::path& path, std::string_view content,
                               const std::optional<FileAttributes>& keep) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temporary;
    int fd = -1;
    // Up to 100 names are tried. Only EEXIST leads to another try; any other error returns at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = dir / ("." + path.filename().string() + unique_suffix());
        // 0666 so that, as for a plainly created file, only the umask decides a new file's mode.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail("Could not create a temporary file in " + dir.string() + ": " + errno_text());
    }
    if (fd < 0) return fail("Could not create a temporary file in " + dir.string());

    FdGuard guard(fd);
    auto filled = fill_temporary(fd, content, keep);
    // The close result is checked because it can report a deferred write error. The rename happens
    // only after a clean close.
    if (filled && guard.close_now() != 0) filled = fail(errno_text());
    if (filled && ::rename(temporary.c_str(), path.c_str()) != 0) filled = fail(errno_text());
    if (!filled) {
        ::unlink(temporary.c_str());
        return fail("Could not write " + path.string() + ": " + filled.error().message);
    }
    sync_directory(dir);
    return {};
}

}  // namespace

// stat follows links, so a linked path reports the file it points to. The mode keeps the
// permission, setuid, setgid and sticky bits.
std::optional<FileAttributes> existing_file_attributes(const std::filesystem::path& path) {
    auto found = session::as_owner_of_tree(path, [&]() -> Result<FileAttributes> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no regular file");
        return FileAttributes{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
    });
    if (!found) return std::nullopt;
    return *found;
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                     const std::optional<FileAttributes>& keep) {
    return session::as_owner_of_tree(path, [&] { return replace_file_here(path, content, keep); });
}

}  // namespace lumenfold::config
