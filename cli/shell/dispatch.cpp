/*
 * Routes each console line to its command: handle_command normalizes the line, then scans one
 * fixed table in order and runs the first entry whose words equal the whole line or, for entries
 * that take arguments, begin it followed by a blank. Every entry holds a Handler with one
 * signature; small adapters fit argument-free actions, daemon service actions and display modes to
 * it. A line matching nothing gets a one-line hint to type help.
 */
#include "cli/shell/dispatch.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/adb/client_app.h"
#include "cli/adb/connect_command.h"
#include "cli/devices/devices_command.h"
#include "cli/service/daemon_control.h"
#include "cli/service/daemon_status.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/help.h"
#include "cli/shell/normalize.h"
#include "cli/shell/output_control.h"
#include "cli/shell/style.h"
#include "cli/shell/update_bridge.h"
#include "cli/shell/version.h"
#include "cli/status/status_commands.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

using Arguments = std::optional<std::string>;
using Handler = std::function<void(const ShellEnv&, const Arguments&)>;

enum class Takes {
    nothing,    // exact words only
    arguments,  // exact words, or the words, a blank and arguments
};

// words views a string literal from the table, which lives for the whole program; an empty value
// matches only an empty line.
struct CommandEntry {
    std::string_view words;
    Takes takes;
    Handler run;
};

// Plain actions ignore their (absent) arguments.
Handler plain(void (*action)(const ShellEnv&)) {
    // Every entry built with plain takes nothing, so these handlers only ever receive an absent
    // argument.
    return [action](const ShellEnv& env, const Arguments&) { action(env); };
}

Handler service(std::string action) {
    // The action name is moved into the lambda, so each handler owns its copy for as long as the
    // table lives.
    return [action = std::move(action)](const ShellEnv& env, const Arguments&) { handle_daemon_service_action(env, action); };
}

Handler display_mode(std::string mode) {
    return [mode = std::move(mode)](const ShellEnv& env, const Arguments&) { client_display_mode_command(env, mode); };
}

void print_help(const ShellEnv& env) { env.o() << help_text(); }

// Order matters where words share a prefix: longer commands first.
const std::vector<CommandEntry>& command_table() {
    // Built once, on the first call, as a function-local static. An entry that takes arguments
    // matches any longer line starting with its words and a blank, so it would capture a longer
    // command that shares those words if placed ahead of it.
    static const std::vector<CommandEntry> table = {
        {"", Takes::nothing, plain(print_help)},
        {"help", Takes::nothing, plain(print_help)},
        {"status", Takes::nothing, plain(status_command)},
        {"codec", Takes::arguments, codec_command},
        {"enc", Takes::arguments, encoder_mode_command},
        {"recom", Takes::nothing, plain(recom_command)},
        {"cache clear", Takes::nothing, plain(cache_clear_command)},
        {"cache", Takes::nothing, plain(cache_command)},
        {"version", Takes::nothing, plain(version_command)},
        {"update check", Takes::nothing, plain(run_update_check)},
        {"daemon update check", Takes::nothing, plain(run_update_check)},
        {"update url", Takes::arguments, run_update_url},
        {"daemon update url", Takes::arguments, run_update_url},
        {"update", Takes::nothing, plain(run_update_install)},
        {"daemon update", Takes::nothing, plain(run_update_install)},
        {"rollback", Takes::nothing, plain(run_rollback)},
        {"daemon rollback", Takes::nothing, plain(run_rollback)},
        {"daemon", Takes::nothing, plain(show_daemon_status)},
        {"daemon status", Takes::nothing, plain(show_daemon_status)},
        {"daemon start", Takes::nothing, service("start")},
        {"daemon stop", Takes::nothing, service("stop")},
        {"daemon restart", Takes::nothing, service("restart")},
        {"daemon enable", Takes::nothing, service("enable")},
        {"daemon disable", Takes::nothing, service("disable")},
        {"connect", Takes::arguments, [](const ShellEnv& env, const Arguments& ip) { connect_command(env, ip.value_or("")); }},
        {"devices", Takes::arguments, devices_command},
        {"client install", Takes::nothing, plain(client_install)},
        {"client start", Takes::nothing, plain(client_start)},
        {"client stop", Takes::nothing, plain(client_stop)},
        {"cliet stop", Takes::nothing, plain(client_stop)},
        {"client restart", Takes::nothing, plain(client_restart)},
        {"client preset", Takes::nothing, plain(client_preset_command)},
        {"client width", Takes::arguments, client_width_command},
        {"client hz", Takes::arguments, client_hz_command},
        {"client fps", Takes::arguments, client_hz_command},
        {"client scale", Takes::arguments, client_scale_command},
        {"client latency", Takes::arguments, client_latency_command},
        {"client quality", Takes::arguments, client_quality_command},
        {"client extend", Takes::nothing, display_mode("extend")},
        {"client mirror", Takes::nothing, display_mode("mirror")},
        {"display disable", Takes::nothing, plain(disable_output_command)},
        {"output disable", Takes::nothing, plain(disable_output_command)},
        {"exit", Takes::nothing, plain(print_closing_line)},
        {"quit", Takes::nothing, plain(print_closing_line)},
    };
    return table;
}

}  // namespace

void print_closing_line(const ShellEnv& env) { style::say(env.o(), style::kCyan, "LumenFold console closed; daemon state was left unchanged."); }

// An exact match runs with no arguments, so bare "client hz" shows the rate; an argument match
// passes the trimmed rest, so "client width 1920 tab" gives "1920 tab".
void handle_command(const ShellEnv& env, std::string_view line) {
    const std::string command = normalize_command(line);
    for (const auto& entry : command_table()) {
        // Within each entry the exact test comes first, and the first entry in table order that
        // matches either way wins.
        if (command == entry.words) {
            entry.run(env, std::nullopt);
            return;
        }
        // The blank after the words is required, so "encode hw" does not run "enc", and a
        // Takes::nothing entry never matches a longer line.
        if (entry.takes == Takes::arguments && !entry.words.empty() && command.size() > entry.words.size() &&
            command.starts_with(entry.words) && command[entry.words.size()] == ' ') {
            entry.run(env, text::trimmed(std::string_view(command).substr(entry.words.size() + 1)));
            return;
        }
    }
    style::say(env.o(), style::kBold, "Unknown command. Type 'help' for options.");
}

}  // namespace lumenfold::cli
