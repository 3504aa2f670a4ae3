/*
 * Decides which account file work on a path runs as, and reads files under that account.
 * file_account_for checks the path against the desktop user's home with path_is_inside. The read
 * helper and the child-credential helper both build on that choice, so a root process works in the
 * user's home as that user.
 */
#include "common/session/user_files.h"

#include <unistd.h>

#include "common/files/read_file.h"

namespace lumenfold::session {
namespace fs = std::filesystem;

namespace {

// Makes a path absolute and normal without resolving links; if absolute() fails, the path is
// normalised as given.
fs::path absolute_normal(const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    return (absolute.empty() ? path : absolute).lexically_normal();
}

}  // namespace

files::FileAccount file_account_of(const UserContext& context) {
    return files::FileAccount{context.uid, context.gid, files::groups_of(context.username.c_str(), context.gid)};
}

bool path_is_inside(const fs::path& path, const fs::path& home) {
    if (home.empty()) return false;
    const fs::path inner = absolute_normal(path);
    fs::path outer = absolute_normal(home);
    // A trailing slash survives lexically_normal as an empty last component, which would never
    // match a component of the inner path.
    if (!outer.has_filename()) outer = outer.parent_path();  // "/home/user/" -> "/home/user"
    // Compare whole components: /home/username2 is not inside /home/username.
    auto component = inner.begin();
    for (const auto& part : outer) {
        if (component == inner.end() || *component != part) return false;
        ++component;
    }
    return true;
}

files::FileAccount file_account_for(const fs::path& path) {
    // Only root switches; any other account does all file work as itself.
    if (::geteuid() != 0) return files::this_process_account();
    const UserContext context = resolve_user_context();
    // No switch is made when the desktop user is this process's own account or when the path lies
    // outside that user's home.
    if (context.uid == ::geteuid() || !path_is_inside(path, context.home)) return files::this_process_account();
    return file_account_of(context);
}

std::optional<std::string> read_as_owner_of_tree(const fs::path& path) {
    auto content = as_owner_of_tree(path, [&]() -> Result<std::string> {
        auto bytes = files::read_whole_file(path);
        if (!bytes) return fail(path.string() + ": unreadable");
        return std::move(*bytes);
    });
    if (!content) return std::nullopt;
    return std::move(*content);
}

std::optional<process::Credentials> child_credentials_for_tree(const fs::path& path) {
    auto account = file_account_for(path);
    // Root and this process's own uid both give nothing, so a child gets credentials only when it
    // must run as another account.
    if (account.uid == 0 || account.uid == ::geteuid()) return std::nullopt;
    return account;
}

}  // namespace lumenfold::session
