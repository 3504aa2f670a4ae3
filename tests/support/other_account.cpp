/*
 * Prepares filesystem fixtures for a second account with uid and gid kOtherUid and kOtherGid, all
 * under one temporary folder: a home owned by that account and a root-owned folder beside it.
 * file_facts reads owner and permission bits for later checks. The chown calls only succeed when
 * the process runs as root.
 */
#include "tests/support/other_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace lumenfold::testing {
namespace fs = std::filesystem;

FileFacts file_facts(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    return FileFacts{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

OtherAccountHome::OtherAccountHome() : home_(base_.path() / "home") {
    // The account must be able to reach its home through the temporary folder.
    fs::permissions(base_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::create_directories(home_);
    if (::chown(home_.c_str(), kOtherUid, kOtherGid) != 0) throw std::runtime_error("chown " + home_.string());
    // Mode 0700 leaves the home enterable only by its owner, the other account.
    fs::permissions(home_, fs::perms::owner_all);
}

fs::path OtherAccountHome::root_file(const std::string& name, const std::string& content) const {
    const fs::path path = base_.path() / "root-owned" / name;
    write_file(path, content);
    // The folder is set to 0755 and the file to 0644, so any account can read the file but only
    // its owner, the process that wrote it, can write it.
    fs::permissions(path.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return path;
}

fs::path OtherAccountHome::user_folder(const fs::path& relative) const {
    fs::path path = home_;
    for (const auto& part : relative) {
        path /= part;
        // Each level is created and chowned in turn, so every folder from the home down belongs to
        // the account, not just the last one; for example, "a/b" chowns home/a and then home/a/b.
        fs::create_directories(path);
        if (::chown(path.c_str(), kOtherUid, kOtherGid) != 0) throw std::runtime_error("chown " + path.string());
    }
    return path;
}

}  // namespace lumenfold::testing
