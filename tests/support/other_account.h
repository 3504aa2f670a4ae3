#pragma once
// A desktop user that is not the account running the tests (they run as root): a home owned by
// uid and gid 4242, and a folder of root's own files beside it, for checks that nothing done for
// that user reaches root's files.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

inline constexpr uid_t kOtherUid = 4242;
inline constexpr gid_t kOtherGid = 4242;

struct FileFacts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;  // permission bits
};
// Owner and permission bits of `path` itself (a link is not followed).
FileFacts file_facts(const std::filesystem::path& path);

class OtherAccountHome {
public:
    OtherAccountHome();  // needs root
    const std::filesystem::path& home() const { return home_; }
    // <temp>/root-owned/<name>: a root-owned file (mode 0644) outside the home.
    std::filesystem::path root_file(const std::string& name, const std::string& content) const;
    // A folder in the home made and owned by the account, like one the user made.
    std::filesystem::path user_folder(const std::filesystem::path& relative) const;

private:
    TempDir base_;
    std::filesystem::path home_;
};

}  // namespace lumenfold::testing
