/*
 * Installs the calling account's systemd user service in a fixed order: install_user_service first
 * makes sure the data directory's "current" link exists, because the unit's ExecStart runs that
 * link, then writes the unit through user_unit_text only when its text changed, reloads the user
 * manager only after a write, and restarts the service only when asked. run_install_command builds
 * the request from this process's own file and environment and turns the outcome into an exit
 * status. Every helper reports failure as a Result, and the first failure stops the remaining
 * steps.
 */
#include "daemon/install/user_service_install.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "common/config/atomic_file.h"
#include "common/files/atomic_symlink.h"
#include "common/files/data_dir.h"
#include "common/log/log.h"
#include "common/process/process.h"
#include "common/session/systemctl_user.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::install {
namespace fs = std::filesystem;
namespace {

// A user manager that does not answer must not hang an update.
constexpr auto kSystemctlLimit = std::chrono::seconds(30);

// One value of a unit file in double quotes. systemd expands "%" specifiers in every value, so
// they are doubled. "$" stays: a command's program path and Environment= values are not
// searched for variables.
Result<std::string> quoted_unit_value(std::string_view value) {
    // Example: /home/a b/50% becomes "/home/a b/50%%"; a backslash or a double quote gets a
    // backslash before it.
    std::string quoted = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline would split the value across unit lines, so every control byte is refused.
        if (byte < 0x20 || byte == 0x7f) return fail("a path with control characters cannot go into a unit file");
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// The link is made only where there is none yet (or it leads nowhere): once the shell has
// installed images, "current" is its choice and "lumenfold update" / "lumenfold rollback" move it.
Result<void> link_current_image(const UserServiceInstall& request, std::ostream& out) {
    const fs::path link = files::current_link_path(request.data_dir);
    const std::optional<fs::path> linked = files::resolved_link_target(link);
    // A link that already names this image needs neither a change nor a message.
    if (linked && *linked == request.image) return {};
    if (linked) {
        out << "The data directory's current link names " << linked->string() << "; the service starts that image "
            << "(lumenfold update and lumenfold rollback switch it).\n";
        return {};
    }
    // Also reached for a link that leads nowhere, which is replaced with one to this image.
    if (auto made = files::atomic_symlink(request.image, link); !made) return fail("Could not link " + link.string() + ": " + made.error().message);
    out << "Linked " << link.string() << " to " << request.image.string() << ".\n";
    return {};
}

Result<bool> write_unit(const UserServiceInstall& request, std::ostream& out) {
    auto text = user_unit_text(files::current_link_path(request.data_dir), request.data_dir_setting);
    if (!text) return std::unexpected(text.error());
    // Identical text yields false, and install_user_service then skips daemon-reload.
    if (session::read_as_owner_of_tree(request.unit_file) == *text) {
        out << "The LumenFold user service is up to date: " << request.unit_file.string() << "\n";
        return false;
    }
    auto written = session::as_owner_of_tree(request.unit_file, [&]() -> Result<void> {
        std::error_code error;
        fs::create_directories(request.unit_file.parent_path(), error);
        if (error) return fail(error.message());
        return config::replace_file_atomically(request.unit_file, *text, std::nullopt);
    });
    if (!written) return fail("Could not write " + request.unit_file.string() + ": " + written.error().message);
    out << "Installed the LumenFold user service: " << request.unit_file.string() << "\n";
    return true;
}

Result<process::Finished> systemctl_user(const std::string& verb, bool with_unit) {
    process::Command command = session::systemctl_user_command();
    // The "--user" flag addresses the calling account's service manager, not the system one.
    command.args = {"--user", verb};
    if (with_unit) command.args.emplace_back(session::kUserServiceName);
    // This limit and the "30 s" text in failure_text must change together.
    command.timeout = kSystemctlLimit;
    return process::run(command);
}

// Picks the most specific cause in order: the run error, a timeout, the trimmed stderr without
// control characters, else e.g. "exit status 1".
std::string failure_text(const Result<process::Finished>& finished) {
    if (!finished) return finished.error().message;
    if (finished->timed_out) return "no answer within 30 s";
    std::string detail = text::strip_control_characters(text::trimmed(finished->stderr_text()));
    return detail.empty() ? "exit status " + std::to_string(finished->exit_code) : detail;
}

}  // namespace

Result<std::string> user_unit_text(const fs::path& current_link, const std::optional<fs::path>& data_dir_setting) {
    auto program = quoted_unit_value(current_link.string());
    if (!program) return std::unexpected(program.error());
    std::string environment;
    if (data_dir_setting) {
        auto assignment = quoted_unit_value("LUMENFOLD_DATA_DIR=" + data_dir_setting->string());
        if (!assignment) return std::unexpected(assignment.error());
        environment = "Environment=" + *assignment + "\n";
    }
    // ExecStart names the link, not an image, so switching the link changes what the next start
    // runs without rewriting the unit.
    return "# Written by `lumenfold-daemon install`. It starts the daemon image that the data directory's\n"
           "# \"current\" link names; `lumenfold update` and `lumenfold rollback` switch that link.\n"
           "[Unit]\n"
           "Description=LumenFold tablet display daemon\n"
           "After=graphical-session.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + *program + " daemon\n" + environment +
           "Restart=on-failure\n"
           "RestartSec=2\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

Result<void> install_user_service(const UserServiceInstall& request, std::ostream& out) {
    // The link comes first, so the unit never refers to a link that is missing.
    if (auto linked = link_current_image(request, out); !linked) return linked;
    auto changed = write_unit(request, out);
    if (!changed) return std::unexpected(changed.error());

    if (!process::find_on_path("systemctl")) {
        // Without systemctl, only a requested start is an error; a plain install still succeeds.
        if (request.start) return fail("systemctl was not found, so the user service cannot be started (lumenfold daemon start runs the daemon without it)");
        out << "systemctl was not found; the user manager reads the unit when it starts.\n";
        return {};
    }
    if (*changed) {
        // A user manager that is not running (no session bus) reads the unit when it starts.
        auto reloaded = systemctl_user("daemon-reload", false);
        // A failed reload is only reported, because the restart below decides the outcome.
        if (!reloaded || !reloaded->success()) out << "Note: systemctl --user daemon-reload failed: " << failure_text(reloaded) << "\n";
    }
    if (!request.start) return {};
    // A restart rather than a start, so a daemon already running picks up a new image or unit.
    auto restarted = systemctl_user("restart", true);
    if (!restarted || !restarted->success()) return fail("Could not start the LumenFold user service: " + failure_text(restarted));
    out << "Started the LumenFold user service.\n";
    return {};
}

int run_install_command(bool start) {
    // Only warnings of the session lookups that the file work makes; the install's own messages
    // go to standard output.
    log::init("warn");
    std::error_code error;
    // Resolves symlinks to the program's real file, which becomes the link target when no image is
    // linked yet.
    const fs::path image = fs::canonical("/proc/self/exe", error);
    if (error) {
        std::cerr << "Error: cannot find this program's file: " << error.message() << "\n";
        return EXIT_FAILURE;
    }
    const char* data_dir_variable = std::getenv("LUMENFOLD_DATA_DIR");
    const fs::path data_dir = files::lumenfold_data_dir();
    const UserServiceInstall request{.image = image,
                                     .data_dir = data_dir,
                                     .unit_file = session::user_unit_file(),
                                     .data_dir_setting = data_dir_variable && *data_dir_variable ? std::optional(data_dir) : std::nullopt,
                                     .start = start};
    if (auto installed = install_user_service(request, std::cout); !installed) {
        // Flushed first, so the progress lines appear before the error on a shared terminal.
        std::cout.flush();
        std::cerr << "Error: " << installed.error().message << "\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace lumenfold::install
