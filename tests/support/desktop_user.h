#pragma once
// Points the process-wide desktop-user context (behind resolve_user_context, load_config and
// save_config) at a fixture account whose home is `home`, for in-process tests. The account has
// this process's uid and gid unless others are given; /proc is an empty fixture, so no real session is read. Restores the
// real password database and /proc when destroyed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

class ScopedDesktopUser {
public:
    explicit ScopedDesktopUser(const std::filesystem::path& home, const std::string& name = "lumenfold-test");
    ScopedDesktopUser(const std::filesystem::path& home, std::uint32_t uid, std::uint32_t gid,
                      const std::string& name = "lumenfold-test");
    ~ScopedDesktopUser();
    ScopedDesktopUser(const ScopedDesktopUser&) = delete;
    ScopedDesktopUser& operator=(const ScopedDesktopUser&) = delete;

private:
    TempDir empty_proc_;
    ScopedEnv user_;
};

}  // namespace lumenfold::testing
