#pragma once
// "lumenfold-daemon install": the systemd user unit of the calling account, which starts the
// daemon image that the data directory's "current" link names. The shell's update and rollback
// switch that link, so the service always starts the image they chose.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/result.h"

namespace lumenfold::install {

struct UserServiceInstall {
    std::filesystem::path image;      // this program, the link's target when no image is linked yet
    std::filesystem::path data_dir;   // holds the "current" link
    std::filesystem::path unit_file;  // ~/.config/systemd/user/lumenfold.service
    // Written into the unit when the data directory was chosen by LUMENFOLD_DATA_DIR, so the
    // service finds the same directory.
    std::optional<std::filesystem::path> data_dir_setting;
    bool start = true;  // (re)start the service afterwards
};

// The unit's text. Fails for paths that a unit file cannot carry (control characters).
Result<std::string> user_unit_text(const std::filesystem::path& current_link, const std::optional<std::filesystem::path>& data_dir_setting);

// Links "current" to the image when it names none, writes the unit when its text differs,
// reloads the user manager and, when asked, restarts the service. Running it again changes
// nothing. Progress goes to `out`.
Result<void> install_user_service(const UserServiceInstall& request, std::ostream& out);

// The same for this process: this program's file, the data directory and home of its
// environment. Returns the exit status (errors on standard error).
int run_install_command(bool start);

}  // namespace lumenfold::install
