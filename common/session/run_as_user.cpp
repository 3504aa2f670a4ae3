#include "common/session/run_as_user.h"

#include <unistd.h>

#include <algorithm>

#include "common/log/log.h"
#include "common/session/user_files.h"

namespace lumenfold::session {
namespace {

// The command as one readable line: the session variables it sets, the program and its arguments.
std::string describe_with_environment(const process::Command& command) {
    std::string line;
    for (const auto& [name, value] : command.extra_env) line += name + "=\"" + value + "\" ";
    return line + process::describe(command);
}

using namespace std::chrono_literals;

// gdctl and kscreen-doctor return once the compositor has applied a layout, and a mode set takes
// seconds on some monitors (link training), more on a busy machine; gdctl also starts a Python
// interpreter first. The other desktop tools answer at once.
std::chrono::milliseconds desktop_tool_time_limit(std::string_view program) {
    return program == "gdctl" || program == "kscreen-doctor" ? std::chrono::milliseconds(20s) : process::kDefaultTimeout;
}

}  // namespace

EnvPairs session_environment(const UserContext& context, bool with_niri_socket) {
    EnvPairs env;
    env.emplace_back("XDG_SESSION_TYPE", context.session_type);
    const auto add_optional = [&](const char* name, const std::optional<std::string>& value) {
        if (value) env.emplace_back(name, *value);
    };
    add_optional("XDG_CURRENT_DESKTOP", context.current_desktop);
    add_optional("DESKTOP_SESSION", context.desktop_session);
    add_optional("DBUS_SESSION_BUS_ADDRESS", context.dbus_session_bus_address);
    add_optional("DISPLAY", context.display);
    add_optional("XAUTHORITY", context.xauthority);
    if (with_niri_socket) add_optional("NIRI_SOCKET", context.niri_socket);
    env.emplace_back("WAYLAND_DISPLAY", context.wayland_display);
    env.emplace_back("XDG_RUNTIME_DIR", context.runtime_dir);
    return env;
}

std::optional<process::Credentials> child_credentials(const UserContext& context) {
    if (::geteuid() != 0 || context.uid == 0) return std::nullopt;
    return file_account_of(context);
}

void run_as_desktop_user(process::Command& command, const UserContext& context) {
    command.run_as = child_credentials(context);
    if (!command.run_as) return;
    // The tools read their own settings (adb keys, dconf, ...) from the user's home.
    const std::string home = context.home.string();
    command.extra_env.insert(command.extra_env.end(), {{"HOME", home}, {"USER", context.username}, {"LOGNAME", context.username}});
}

process::Command command_as_user(const UserContext& context, const std::string& program) {
    process::Command command{.program = program, .extra_env = session_environment(context, false),
                             .timeout = desktop_tool_time_limit(program)};
    run_as_desktop_user(command, context);
    return command;
}

process::Command command_as_user(const std::string& program) { return command_as_user(resolve_user_context(), program); }

namespace output {

Result<process::Finished> run_command_as_user(const UserContext& context, const std::string& program,
                                              const std::vector<std::string>& args, const EnvPairs& extra_env) {
    process::Command command{.program = program, .args = args, .extra_env = session_environment(context, true),
                             .timeout = desktop_tool_time_limit(program)};
    run_as_desktop_user(command, context);
    // A caller's pair replaces the session variable of the same name (one value each, also in the log).
    for (const auto& [name, value] : extra_env) {
        const auto same = std::find_if(command.extra_env.begin(), command.extra_env.end(),
                                       [&name](const auto& pair) { return pair.first == name; });
        if (same != command.extra_env.end())
            same->second = value;
        else
            command.extra_env.emplace_back(name, value);
    }
    log::daemon().info("Running command as user: {}", describe_with_environment(command));
    return process::run(command);
}

Result<process::Finished> run_command_as_user(const std::string& program, const std::vector<std::string>& args,
                                              const EnvPairs& extra_env) {
    return run_command_as_user(resolve_user_context(), program, args, extra_env);
}

}  // namespace output

namespace shell {

Result<process::Finished> run_command_as_user(const UserContext& context, const std::string& program,
                                              const std::vector<std::string>& args) {
    auto command = command_as_user(context, program);
    command.args = args;
    return process::run(command);
}

Result<process::Finished> run_command_as_user(const std::string& program, const std::vector<std::string>& args) {
    return run_command_as_user(resolve_user_context(), program, args);
}

}  // namespace shell

}  // namespace lumenfold::session
