#pragma once
// Which account file work runs as: the desktop user's for everything inside that user's home,
// this process's own elsewhere (see common/files/file_account.h for how the switch is made).
#include <filesystem>
#include <optional>
#include <string>

#include "common/files/file_account.h"
#include "common/process/process.h"
#include "common/session/user_context.h"

namespace lumenfold::session {

// The desktop user's uid, gid and groups.
files::FileAccount file_account_of(const UserContext& context);

// True when `path` (made absolute, without resolving links) lies in `home` or is `home`.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& home);

// The desktop user's account for a path inside that user's home (resolve_user_context), this
// process's own account for any other path.
files::FileAccount file_account_for(const std::filesystem::path& path);

// The account for a child program that works in `path`'s tree (a downloader writing there, a
// program stored there): the tree owner's when this process is root and the owner is another
// account, else nothing. A child never keeps a thread's file identity across exec.
std::optional<process::Credentials> child_credentials_for_tree(const std::filesystem::path& path);

// Runs `work` (returning a Result) as the account that file work on `path` must use.
template <typename Work>
auto as_owner_of_tree(const std::filesystem::path& path, Work&& work) -> decltype(work()) {
    return files::as_account(file_account_for(path), std::forward<Work>(work));
}

// The whole file, read with the rights of the owner of the tree it lies in; nothing when it
// cannot be opened or read.
std::optional<std::string> read_as_owner_of_tree(const std::filesystem::path& path);

// The same for best-effort work that returns nothing; it is skipped when the account's identity
// cannot be taken.
template <typename Work>
void best_effort_as_owner_of_tree(const std::filesystem::path& path, Work&& work) {
    (void)as_owner_of_tree(path, [&]() -> Result<void> {
        work();
        return {};
    });
}

}  // namespace lumenfold::session
