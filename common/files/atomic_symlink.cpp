/*
 * Replaces a symbolic link in one step: a fresh link is made under a temporary name beside the old
 * one and renamed over it, all run through session::as_owner_of_tree for the link's path.
 */
#include "common/files/atomic_symlink.h"

#include <unistd.h>

#include <string>

#include "common/session/user_files.h"

namespace lumenfold::files {
namespace fs = std::filesystem;

Result<void> atomic_symlink(const fs::path& target, const fs::path& link) {
    return session::as_owner_of_tree(link, [&]() -> Result<void> {
        std::error_code error;
        if (link.has_parent_path()) {
            fs::create_directories(link.parent_path(), error);
            if (error) return fail(error.message());
        }
        fs::path temporary = link;
        // "current" becomes "current.tmp.<pid>" in the same folder, so the rename stays within one
        // file system; an old leftover is removed first, and that removal's error is cleared.
        temporary.replace_extension("tmp." + std::to_string(::getpid()));
        fs::remove(temporary, error);
        error.clear();
        fs::create_symlink(target, temporary, error);
        if (error) return fail(error.message());
        fs::rename(temporary, link, error);
        if (error) {
            std::error_code ignored;
            // The temporary link is removed so a failed rename leaves nothing behind.
            fs::remove(temporary, ignored);
            return fail(error.message());
        }
        return {};
    });
}

}  // namespace lumenfold::files
