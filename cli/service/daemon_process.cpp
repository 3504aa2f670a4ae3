#include "cli/service/daemon_process.h"

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/service/user_service.h"
#include "common/process/process.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = text::trim(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Process ids that pgrep lists for `pattern`, without the shell's own.
std::vector<std::uint32_t> pgrep(const ShellEnv& env, const std::string& pattern) {
    std::vector<std::uint32_t> pids;
    auto finished = process::run({.program = "pgrep", .args = {"-f", pattern}});
    if (!finished) return pids;
    const std::string output = finished->stdout_text();
    for (auto line : text::lines(output)) {
        auto pid = parse_pid(line);
        if (pid && *pid != static_cast<std::uint32_t>(env.self_pid)) pids.push_back(*pid);
    }
    return pids;
}

}  // namespace

bool is_daemon_running(const ShellEnv& env) {
    for (auto pid : pgrep(env, "lumenfold-daemon")) {
        auto stat = read_whole(env.proc_root / std::to_string(pid) / "stat");
        if (!stat) continue;
        const auto fields = text::words(*stat);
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
            if (pid && *pid > 0 && std::filesystem::exists(env.proc_root / std::to_string(*pid), ignored)) return pid;
        }
    }
    // Control-shell invocations ("lumenfold daemon restart") match the pattern too.
    static constexpr std::array kShellWords = {"stop", "start", "restart", "status", "update", "rollback"};
    for (auto pid : pgrep(env, "lumenfold.*daemon")) {
        auto raw = read_whole(env.proc_root / std::to_string(pid) / "cmdline");
        if (!raw) continue;
        const std::string cmdline = text::decode_lenient(*raw);
        bool is_shell = false;
        for (auto word : kShellWords) is_shell = is_shell || cmdline.find(word) != std::string::npos;
        if (is_shell) continue;
        const bool named = cmdline.find("lumenfold-daemon") != std::string::npos;
        const bool image_with_daemon_arg = cmdline.find("lumenfold") != std::string::npos && cmdline.find("daemon") != std::string::npos;
        if (named || image_with_daemon_arg) return pid;
    }
    return std::nullopt;
}

}  // namespace lumenfold::cli
