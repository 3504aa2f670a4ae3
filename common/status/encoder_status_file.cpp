#include "common/status/encoder_status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <fmt/format.h>

#include "common/files/overwrite_file.h"
#include "common/os_error/os_error.h"
#include "common/text/text.h"

namespace lumenfold::status {
namespace {

constexpr std::size_t kMaxStatusBytes = 4096;

enum class Access { read, rewrite };

// Closes the descriptor when the caller is done with it.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile& operator=(OpenFile&&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::unexpected<StatusFileError> unavailable(const std::filesystem::path& file, int error) {
    return std::unexpected(StatusFileError{false, file.string() + ": " + os_error_text(error)});
}

std::unexpected<StatusFileError> refused(const std::filesystem::path& file, std::string_view why) {
    return std::unexpected(StatusFileError{true, fmt::format("{}: {}, left alone", file.string(), why)});
}

// The one way both sides open the file. O_NOFOLLOW refuses a link, O_NONBLOCK keeps the open
// itself from waiting on a FIFO (whose writer or reader may never come), and the checks on the
// opened descriptor decide whether it is really our file. The rewrite truncates only after those
// checks, so a refused file keeps its content.
StatusFileResult<OpenFile> open_status_file(const std::filesystem::path& file, Access access, std::uint32_t desktop_uid) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (access == Access::read ? O_RDONLY : O_WRONLY | O_CREAT);
    OpenFile opened(::open(file.c_str(), flags, 0644));
    if (opened.fd() < 0) {
        if (errno == ELOOP) return refused(file, "a symbolic link");
        // A FIFO without a reader refuses a writer with ENXIO instead of blocking.
        if (errno == ENXIO) return refused(file, "not a regular file");
        return unavailable(file, errno);
    }
    struct stat info {};
    if (::fstat(opened.fd(), &info) != 0) return unavailable(file, errno);
    if (!S_ISREG(info.st_mode)) return refused(file, "not a regular file");
    // A second name is a hard link to some other file (perhaps one of root's).
    if (info.st_nlink != 1) return refused(file, "a file with more than one name");
    if (info.st_uid != 0 && info.st_uid != ::geteuid() && info.st_uid != desktop_uid)
        return refused(file, fmt::format("owned by another user (uid {})", info.st_uid));
    if (access == Access::rewrite && ::ftruncate(opened.fd(), 0) != 0) return unavailable(file, errno);
    return opened;
}

}  // namespace

std::string format_encoder_status(std::string_view encoder_name, std::string_view codec_text) {
    return fmt::format("{} ({})", encoder_name, codec_text);
}

StatusFileResult<void> write_encoder_status(std::string_view encoder_name, std::string_view codec_text, std::uint32_t desktop_uid,
                                            const std::filesystem::path& file) {
    auto opened = open_status_file(file, Access::rewrite, desktop_uid);
    if (!opened) return std::unexpected(opened.error());
    if (const int error = files::write_all(opened->fd(), format_encoder_status(encoder_name, codec_text)); error != 0)
        return unavailable(file, error);
    return {};
}

StatusFileResult<std::string> read_encoder_status(std::uint32_t desktop_uid, const std::filesystem::path& file) {
    auto opened = open_status_file(file, Access::read, desktop_uid);
    if (!opened) return std::unexpected(opened.error());
    std::string content(kMaxStatusBytes, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(opened->fd(), content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unavailable(file, errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return text::decode_lenient(content);
}

}  // namespace lumenfold::status
