/*
 * Finds the LumenFold data directory from LUMENFOLD_DATA_DIR or a home folder, names the "current"
 * link inside it, and resolves links to their final target.
 */
#include "common/files/data_dir.h"

#include <cstdlib>

#include "common/session/user_context.h"

namespace lumenfold::files {
namespace fs = std::filesystem;

fs::path lumenfold_data_dir_for_home(const fs::path& home) {
    const char* explicit_dir = std::getenv("LUMENFOLD_DATA_DIR");
    const fs::path dir = explicit_dir && *explicit_dir ? fs::path(explicit_dir) : home / ".local/share/lumenfold";
    std::error_code error;
    fs::path absolute = fs::absolute(dir, error);
    // When fs::absolute fails, the path is returned as built, possibly relative.
    return error ? dir : absolute.lexically_normal();
}

fs::path lumenfold_data_dir() {
    const char* home = std::getenv("HOME");
    return lumenfold_data_dir_for_home(home ? home : ".");
}

fs::path current_link_path(const fs::path& data_dir) { return data_dir / "current"; }

std::optional<fs::path> resolved_link_target(const fs::path& link) {
    std::error_code error;
    // symlink_status inspects the link itself, so a dangling link passes this test and is then
    // turned away by canonical's error.
    if (!fs::exists(fs::symlink_status(link, error))) return std::nullopt;
    fs::path target = fs::canonical(link, error);
    if (error) return std::nullopt;
    return target;
}

fs::path desktop_user_data_dir() { return lumenfold_data_dir_for_home(session::resolve_user_context().home); }

}  // namespace lumenfold::files
