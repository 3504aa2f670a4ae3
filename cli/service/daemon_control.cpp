/*
 * Starts, stops and restarts the daemon. The systemd user service is preferred when systemctl and
 * a unit file are present; otherwise the daemon executable is spawned directly, or its processes
 * are killed by pid. ensure_daemon_running tries the service first and falls back to a direct
 * start. A direct start picks the executable from a fixed candidate order and sends its output to
 * a log in the data folder, or discards it. Both start paths wait 1.2 s and set up adb forwarding
 * only for a daemon still alive; stopping switches the virtual output off and stops the mirror
 * before the service and the remaining processes go.
 */
#include "cli/service/daemon_control.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "cli/adb/adb_session.h"
#include "cli/service/daemon_process.h"
#include "cli/service/user_service.h"
#include "cli/shell/reaper.h"
#include "cli/shell/style.h"
#include "cli/shell/tools.h"
#include "cli/update/data_dir.h"
#include "cli/update/update_state.h"
#include "common/output/user_tool.h"
#include "common/session/run_as_user.h"
#include "common/session/user_context.h"
#include "common/session/user_files.h"
#include "common/process/process.h"

namespace lumenfold::cli {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

bool path_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Used for kill and pkill; their exit status is dropped, so a process already gone or no match is
// not reported.
void run_ignoring_result(process::Command command) { (void)process::run(command); }

// After a start: the daemon must still be there 1.2 s later.
void confirm_started(const ShellEnv& env, bool quiet, const std::string& failure_message) {
    // Forwarding is set up only for a daemon that survived the wait; otherwise the failure message
    // is printed unless quiet.
    env.sleep(1200ms);
    if (is_daemon_running(env)) setup_adb_forwarding(env);
    else if (!quiet) style::say(env.o(), style::kRed, failure_message);
}

// The log file of a direct start, when it can be opened for appending.
std::optional<fs::path> open_daemon_log() {
    const auto logs = update::lumenfold_data_dir() / "logs";
    const auto log = logs / "daemon.log";
    // Made with the rights of the data folder's owner (it may lie in the desktop user's home). The
    // runner opens the file itself; make sure it can before choosing it over /dev/null.
    auto opened = session::as_owner_of_tree(logs, [&]() -> Result<void> {
        std::error_code ignored;
        fs::create_directories(logs, ignored);
        // Append mode creates the file when it is absent without truncating an earlier log.
        FILE* file = std::fopen(log.c_str(), "a");
        if (file == nullptr) return fail("cannot append");
        std::fclose(file);
        return {};
    });
    // Any failure, including the switch to the owner's rights, leaves the caller discarding the
    // daemon's output.
    if (!opened) return std::nullopt;
    return log;
}

void start_directly(const ShellEnv& env, bool quiet) {
    const fs::path executable = find_daemon_executable(env);
    const auto log = open_daemon_log();

    process::Command command;
    // setsid --fork starts the daemon in a new session, detached from the shell's terminal;
    // without setsid the executable itself is the spawned child.
    if (command_exists("setsid")) {
        command.program = "setsid";
        command.args = {"--fork", executable.string()};
    } else {
        command.program = executable.string();
    }
    const std::string name = executable.filename().string();
    // A 'current' link or an AppImage gets the 'daemon' argument appended; any other executable
    // runs with no extra argument.
    if (name == "current" || name.ends_with(".AppImage")) command.args.push_back("daemon");
    // Both streams share the log file when one could be opened, else both are discarded.
    command.stdout_mode = command.stderr_mode = log ? process::Stream::file : process::Stream::discard;
    if (log) command.output_file = log->string();

    auto spawned = process::spawn(command);
    if (!spawned) {
        if (!quiet) style::say(env.o(), style::kBold, "Failed to start lumenfold-daemon: " + spawned.error().message);
        return;
    }
    if (env.reaper) env.reaper->watch(*spawned);
    if (!quiet) style::say(env.o(), style::kBold, "Started lumenfold-daemon in background.");
    // The message names the default log path even when output was discarded.
    confirm_started(env, quiet, fmt::format("Daemon exited during startup. Log: {}", log.value_or(update::lumenfold_data_dir() / "logs" / "daemon.log").string()));
}

}  // namespace

fs::path find_daemon_executable(const ShellEnv& env) {
    const fs::path exe_dir = env.self_exe.parent_path();
    const char* home = std::getenv("HOME");
    // Checked in this order and the first existing path wins, so the data folder's 'current' link
    // beats a system install and a build tree.
    const fs::path candidates[] = {
        update::current_link_path(update::lumenfold_data_dir()),
        "/usr/bin/lumenfold-daemon",
        exe_dir / "lumenfold-daemon",
        // A build tree keeps the shell in <build>/cli and the daemon in <build>/daemon.
        exe_dir.parent_path() / "daemon" / "lumenfold-daemon",
        fs::path(home ? home : ".") / ".local/share/lumenfold/current",
    };
    for (const auto& candidate : candidates)
        if (!candidate.empty() && path_exists(candidate)) return candidate;
    // A bare name, so a start still attempts the program when no candidate exists.
    return "lumenfold-daemon";
}

void ensure_daemon_running(const ShellEnv& env, bool quiet) {
    // An already running daemon still has forwarding applied again.
    if (is_daemon_running(env)) {
        setup_adb_forwarding(env);
        return;
    }
    // A service start that errors or reports failure falls through to a direct start; only a
    // successful one returns early.
    if (user_systemctl_available(env)) {
        auto started = run_user_service(env, "start");
        if (!started) {
            if (!quiet) style::say(env.o(), style::kRed, "Failed to start user daemon service: " + started.error().message);
        } else if (started->success()) {
            if (!quiet) style::say(env.o(), style::kBold, "Started lumenfold-daemon via user service.");
            confirm_started(env, quiet, "Daemon service exited during startup. Run 'daemon status' for details.");
            return;
        } else if (!quiet) {
            print_user_service_error(env, "start", *started);
        }
    }
    start_directly(env, quiet);
}

void stop_daemon(const ShellEnv& env) {
    style::say(env.o(), style::kCyan, "Stopping LumenFold daemon.");
    switch_virtual_output_off();
    output::stop_wl_mirror(session::resolve_user_context());

    if (user_systemctl_available(env)) {
        auto stopped = run_user_service(env, "stop");
        if (!stopped) style::say(env.o(), style::kRed, "Failed to stop user daemon service: " + stopped.error().message);
        else if (!stopped->success()) print_user_service_error(env, "stop", *stopped);
        else style::say(env.o(), style::kGreen, "Stopped lumenfold-daemon user service.");
    }
    // Runs even after a successful service stop, so daemons started directly outside the service
    // are stopped too.
    stop_daemon_processes(env);
    style::say(env.o(), style::kGreen, "Stopped lumenfold-daemon process if it was running.");
}

void restart_daemon(const ShellEnv& env) {
    output::stop_wl_mirror(session::resolve_user_context());
    if (user_systemctl_available(env)) {
        auto restarted = run_user_service(env, "restart");
        if (!restarted) {
            style::say(env.o(), style::kRed, "Failed to restart user daemon service: " + restarted.error().message);
        } else if (restarted->success()) {
            // Success skips the startup check and forwarding that the direct path gets through
            // ensure_daemon_running.
            env.sleep(800ms);
            return;
        } else {
            print_user_service_error(env, "restart", *restarted);
        }
    }
    stop_daemon_processes(env);
    env.sleep(500ms);
    ensure_daemon_running(env, true);
}

void stop_daemon_processes(const ShellEnv& env) {
    // Up to 10 rounds, each stopping the pid get_daemon_pid returns at that moment; a pid that
    // survives both signals is tried again in the next round.
    for (int round = 0; round < 10; ++round) {
        const auto pid = get_daemon_pid(env);
        if (!pid) break;
        const std::string id = std::to_string(*pid);
        run_ignoring_result({.program = "kill", .args = {id}});
        bool still_there = true;
        // A vanished /proc entry ends the wait early.
        for (int check = 0; check < 20; ++check) {
            still_there = path_exists(env.proc_root / id);
            if (!still_there) break;
            env.sleep(100ms);
        }
        if (still_there) run_ignoring_result({.program = "kill", .args = {"-9", id}});
    }
    // Catches matching processes left after the rounds, such as more than ten daemons.
    run_ignoring_result({.program = "pkill", .args = daemon_process_match()});
}

void handle_daemon_service_action(const ShellEnv& env, const std::string& action) {
    // A start requested here prints messages, unlike the quiet start that a restart makes.
    if (action == "start") return ensure_daemon_running(env, false);
    if (action == "stop") return stop_daemon(env);
    if (action == "restart") return restart_daemon(env);
    if (action != "enable" && action != "disable") return;

    const bool enable = action == "enable";
    // enable and disable need a unit file; a missing one is reported as an error only for enable.
    if (!user_service_installed(env)) {
        if (enable) style::say(env.o(), style::kRed, "No user service is installed. Re-run the AppImage install command first.");
        else style::say(env.o(), style::kYellow, "No user service is installed.");
        return;
    }
    auto done = run_user_service(env, action);
    if (!done) style::say(env.o(), style::kRed, fmt::format("Failed to {} user service: {}", action, done.error().message));
    else if (!done->success()) print_user_service_error(env, action, *done);
    else style::say(env.o(), style::kGreen, enable ? "Enabled LumenFold user service." : "Disabled LumenFold user service.");
}

}  // namespace lumenfold::cli
