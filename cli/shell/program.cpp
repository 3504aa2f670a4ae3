/*
 * Entry point of the CLI. With arguments, it joins and normalizes them into one command and runs
 * it once; without any, it makes sure the daemon runs and opens the interactive shell. The reaper
 * lives on the stack for the whole run and is reachable through env.reaper, so processes started
 * by commands are collected until the program returns.
 */
#include "cli/shell/program.h"

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "cli/service/daemon_control.h"
#include "cli/shell/dispatch.h"
#include "cli/shell/interactive.h"
#include "cli/shell/normalize.h"
#include "cli/shell/reaper.h"
#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

bool runs_without_daemon(std::string_view normalized_command) {
    const std::string_view command = normalized_command;
    return command == "update" || command == "version" || command == "update url" || command == "update check" ||
           command.starts_with("update url ") || command == "rollback" || command.starts_with("daemon");
}

int run_program(int argc, char** argv) {
    // The shell prints every message itself; the log lines of the modules it shares with the
    // daemon do not belong on its terminal.
    spdlog::set_level(spdlog::level::off);
    // Declared before env, so it outlives the pointer env holds to it.
    BackgroundReaper reaper;
    ShellEnv env = real_shell_env();
    env.reaper = &reaper;

    if (argc > 1) {
        std::string joined;
        for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
        const std::string command = normalize_command(joined);
        if (command == "exit" || command == "quit") {
            print_closing_line(env);
        } else if (command == "stop") {
            stop_daemon(env);
        } else {
            if (!runs_without_daemon(command)) ensure_daemon_running(env, false);
            handle_command(env, command);
        }
        env.o().flush();
        // A one-shot run exits with 1 when any command raised the shared failure flag, and with 0
        // otherwise.
        return env.failed->load() ? 1 : 0;
    }

    ensure_daemon_running(env, false);
    run_interactive_shell(env);
    env.o().flush();
    // The interactive path returns 0 whatever its commands reported.
    return 0;
}

}  // namespace lumenfold::cli
