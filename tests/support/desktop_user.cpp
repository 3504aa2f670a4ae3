/*
 * Installs a one-account database and an empty proc folder into the shared cached user context and
 * sets LUMENFOLD_USER for the object's lifetime.
 */
#include "tests/support/desktop_user.h"

#include <unistd.h>

#include "common/session/user_context.h"

namespace lumenfold::testing {

ScopedDesktopUser::ScopedDesktopUser(const std::filesystem::path& home, const std::string& name)
    : ScopedDesktopUser(home, static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), name) {}

ScopedDesktopUser::ScopedDesktopUser(const std::filesystem::path& home, std::uint32_t uid, std::uint32_t gid,
                                     const std::string& name)
    : user_("LUMENFOLD_USER", name) {
    session::SessionSources sources;
    sources.proc_dir = empty_proc_.path();
    sources.accounts = session::AccountDatabase::fixed({{name, home, uid, gid}});
    session::cached_user_context().reset(std::move(sources));
}

// The reset runs in the destructor body, before the members are destroyed, so the context stops
// using empty_proc_ before that folder is removed.
ScopedDesktopUser::~ScopedDesktopUser() { session::cached_user_context().reset(session::SessionSources{}); }

}  // namespace lumenfold::testing
