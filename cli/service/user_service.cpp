/*
 * Locates the daemon's systemd user unit, either in the user's config or beside the installed
 * programs, and runs systemctl --user verbs on it with output captured. A service counts as
 * available only when systemctl is on the system and one of the unit files exists; the start, stop
 * and status code checks this first.
 */
#include "cli/service/user_service.h"

#include <fmt/format.h>

#include "cli/shell/style.h"
#include "cli/shell/tools.h"
#include "common/session/systemctl_user.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace fs = std::filesystem;

std::filesystem::path user_service_file() { return session::user_unit_file(); }

fs::path installed_service_file(const ShellEnv& env) {
    // Example: a shell in /usr/bin gives /usr/lib/systemd/user/ followed by the unit name.
    return env.self_exe.parent_path().parent_path() / "lib/systemd/user" / kUserServiceName;
}

bool user_service_installed(const ShellEnv& env) {
    std::error_code ignored;
    // An empty self_exe skips the second check, whose path would otherwise be relative to the
    // working directory.
    return fs::exists(user_service_file(), ignored) || (!env.self_exe.empty() && fs::exists(installed_service_file(env), ignored));
}

bool user_systemctl_available(const ShellEnv& env) { return command_exists("systemctl") && user_service_installed(env); }

process::Command systemctl_user_cmd(const ShellEnv& env) { return session::systemctl_user_command(env.run_user_root); }

Result<process::Finished> run_user_service(const ShellEnv& env, const std::string& verb, const std::vector<std::string>& extra) {
    auto command = systemctl_user_cmd(env);
    // Extra arguments go after the unit name, as the MainPID query needs.
    command.args = {"--user", verb, kUserServiceName};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    return process::run(command);
}

void print_user_service_error(const ShellEnv& env, const std::string& action, const process::Finished& output) {
    std::string detail = text::trimmed(output.stderr_text());
    if (detail.empty()) detail = text::trimmed(output.stdout_text());
    if (detail.find("Failed to connect to user scope bus") != std::string::npos) return;
    style::say(env.o(), style::kRed, fmt::format("Error: Failed to {} the user daemon service: {}", action, detail));
}

}  // namespace lumenfold::cli
