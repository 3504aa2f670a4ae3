/*
 * Finds the daemon's processes through pgrep with an exact process-name and user match, leaving
 * out the shell's own pid, and reads /proc stat to tell live processes from zombies. The pid
 * lookup prefers the user service's MainPID when it names an existing /proc entry, and otherwise
 * takes the first pgrep match.
 */
#include "cli/service/daemon_process.h"

#include <charconv>
#include <string>
#include <vector>

#include "cli/service/user_service.h"
#include "common/files/read_file.h"
#include "common/process/process.h"
#include "common/session/user_context.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// Surrounding whitespace is trimmed; other trailing text, an empty string or a value beyond 32
// bits gives nothing.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = text::trim(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}


// The kernel keeps the first 15 bytes of a program's file name as the process name that pgrep -x
// and pkill -x compare.
constexpr std::size_t kKernelNameLength = 15;

// The daemon's processes of the desktop user, named exactly like the daemon program, without
// the shell's own.
std::vector<std::uint32_t> daemon_process_ids(const ShellEnv& env) {
    std::vector<std::uint32_t> pids;
    auto finished = process::run({.program = "pgrep", .args = daemon_process_match()});
    if (!finished) return pids;
    const std::string output = finished->stdout_text();
    for (auto line : text::lines(output)) {
        auto pid = parse_pid(line);
        // Leaving out the shell's pid keeps the shell from reporting or stopping itself when its
        // process name matches.
        if (pid && *pid != static_cast<std::uint32_t>(env.self_pid)) pids.push_back(*pid);
    }
    return pids;
}

}  // namespace

std::vector<std::string> daemon_process_match() {
    // Example: uid 1000 gives -u 1000 -x lumenfold-daemo, the program name cut to the kernel's 15
    // bytes.
    return {"-u", std::to_string(session::resolve_user_context().uid), "-x", std::string(kDaemonProgram).substr(0, kKernelNameLength)};
}

bool is_daemon_running(const ShellEnv& env) {
    for (auto pid : daemon_process_ids(env)) {
        auto stat = files::read_whole_file(env.proc_root / std::to_string(pid) / "stat");
        if (!stat) continue;
        const auto fields = text::words(*stat);
        // The third stat field is the state letter; a pid gone since pgrep fails the read and is
        // skipped.
        if (fields.size() >= 3 && fields[2] != "Z") return true;
    }
    return false;
}

std::optional<std::uint32_t> get_daemon_pid(const ShellEnv& env) {
    if (user_systemctl_available(env)) {
        auto shown = run_user_service(env, "show", {"--property=MainPID", "--value"});
        if (shown) {
            auto pid = parse_pid(shown->stdout_text());
            std::error_code ignored;
            // MainPID is 0 when the service has no process, and a pid without a /proc entry is
            // ignored.
            if (pid && *pid > 0 && std::filesystem::exists(env.proc_root / std::to_string(*pid), ignored)) return pid;
        }
    }
    const auto listed = daemon_process_ids(env);
    if (!listed.empty()) return listed.front();
    return std::nullopt;
}

}  // namespace lumenfold::cli
