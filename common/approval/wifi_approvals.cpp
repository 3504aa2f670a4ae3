#include "common/approval/wifi_approvals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/config/atomic_file.h"
#include "common/files/data_dir.h"
#include "common/net/ip_literal.h"
#include "common/session/user_context.h"
#include "common/session/user_files.h"

namespace lumenfold::approval {
namespace {

constexpr mode_t kFileMode = 0600;

// The file's bytes when it is a regular file (never through a link) of at most
// kMaxListFileBytes; a missing, linked, oversized or unreadable file reads as empty.
std::string read_list_file_here(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= kMaxListFileBytes) {
        content.resize(kMaxListFileBytes + 1);
        std::size_t filled = 0;
        while (filled < content.size()) {
            const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        content.resize(filled > kMaxListFileBytes ? 0 : filled);  // grew while read: distrust it
    }
    ::close(fd);
    return content;
}

// The same, read with the rights of the owner of the tree the file lies in (the desktop user's
// home): a link above the file then leads only where that user may read anyway.
std::string read_list_file(const std::filesystem::path& path) {
    auto read = session::as_owner_of_tree(path, [&]() -> Result<std::string> { return read_list_file_here(path); });
    return read ? std::move(*read) : std::string();
}

// Creates the missing folders of `dir`, each given to `owner`:`group` (the daemon may run as root
// and the shell as the desktop user: both must be able to write the lists).
Result<void> create_owned_directories(const std::filesystem::path& dir, uid_t owner, gid_t group) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto path = dir; !path.empty() && !std::filesystem::exists(std::filesystem::symlink_status(path, error));
         path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            return fail("Could not create directory " + it->string() + ": " + std::strerror(errno));
        // lchown: a link put in its place meanwhile is not followed.
        if ((owner != ::geteuid() || group != ::getegid()) && ::lchown(it->c_str(), owner, group) != 0)
            return fail("Could not give directory " + it->string() + " to its user: " + std::strerror(errno));
    }
    return {};
}

}  // namespace

WifiApprovals::WifiApprovals(std::filesystem::path data_dir, uid_t owner, gid_t group)
    : data_dir_(std::move(data_dir)), owner_(owner), group_(group) {}

WifiApprovals WifiApprovals::for_desktop_user() {
    const auto user = session::resolve_user_context();
    if (::geteuid() == 0) return WifiApprovals(files::lumenfold_data_dir_for_home(user.home), user.uid, user.gid);
    return WifiApprovals(files::lumenfold_data_dir_for_home(user.home), ::geteuid(), ::getegid());
}

std::vector<WifiDevice> WifiApprovals::approved() const { return parse_device_list(read_list_file(approved_file()), kMaxApprovedDevices); }

std::vector<WifiDevice> WifiApprovals::pending() const { return parse_device_list(read_list_file(pending_file()), kMaxPendingDevices); }

bool WifiApprovals::is_approved(const WifiDevice& device) const {
    const auto list = approved();
    return std::ranges::find(list, device) != list.end();
}

bool WifiApprovals::approves_address(std::string_view address) const {
    const auto canonical = net::canonical_ip_text(address);
    if (!canonical) return false;
    const auto list = approved();
    return std::ranges::any_of(list, [&](const WifiDevice& device) { return device.address == *canonical; });
}

Result<void> WifiApprovals::approve(const WifiDevice& device) {
    auto list = approved();
    add_newest(list, device, kMaxApprovedDevices);
    if (auto written = write(approved_file(), list); !written) return written;
    auto waiting = pending();
    if (std::erase(waiting, device) == 0) return {};
    return write(pending_file(), waiting);
}

Result<void> WifiApprovals::record_pending(const WifiDevice& device) {
    auto list = pending();
    if (!list.empty() && list.back() == device) return {};  // a refused tablet retries: no write each time
    add_newest(list, device, kMaxPendingDevices);
    return write(pending_file(), list);
}

Result<std::size_t> WifiApprovals::forget(std::string_view model) {
    auto of_model = [model](const WifiDevice& device) { return same_model_name(device.model, model); };
    auto list = approved();
    const std::size_t removed = std::erase_if(list, of_model);
    if (removed > 0)
        if (auto written = write(approved_file(), list); !written) return std::unexpected(written.error());
    auto waiting = pending();
    if (std::erase_if(waiting, of_model) > 0)
        if (auto written = write(pending_file(), waiting); !written) return std::unexpected(written.error());
    return removed;
}

Result<void> WifiApprovals::write(const std::filesystem::path& file, const std::vector<WifiDevice>& devices) const {
    // As the owner of the tree: a linked folder above the lists leads only where that user may write.
    return session::as_owner_of_tree(data_dir_, [&]() -> Result<void> {
        if (auto created = create_owned_directories(data_dir_, owner_, group_); !created) return created;
        return config::replace_file_atomically(file, serialize_device_list(devices), config::FileAttributes{owner_, group_, kFileMode});
    });
}

}  // namespace lumenfold::approval
