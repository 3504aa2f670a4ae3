/*
 * Thin wrappers for how the output layer runs programs. Desktop tools run as the user through the
 * session layer, and plain children run through the process layer. Small helpers build the Wayland
 * environment, format argument lists for logs and stop wl-mirror.
 */
#include "common/output/user_tool.h"

#include "common/session/run_as_user.h"

namespace lumenfold::output {

Result<process::Finished> run_user_tool(const std::string& program, const Args& args, const EnvPairs& extra_env) {
    return session::output::run_command_as_user(program, args, extra_env);
}

Result<process::Finished> run_plain_child(const std::string& program, const Args& args) {
    return process::run({.program = program, .args = args});
}

// Returns false both when the program could not start and when it exited unsuccessfully.
bool ran_successfully(const Result<process::Finished>& result) { return result.has_value() && result->success(); }

EnvPairs wayland_env(const UserContext& context) {
    return {{"WAYLAND_DISPLAY", context.wayland_display}, {"XDG_RUNTIME_DIR", context.runtime_dir}};
}

std::string debug_list(const Args& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : args[i]) {
            // Quotes and backslashes get a backslash and newlines become \n, so an argument a"b is
            // logged as "a\"b".
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

void stop_wl_mirror(const UserContext& context) {
    // By exact process name: a command line that merely mentions wl-mirror is left alone.
    (void)run_plain_child("pkill", {"-u", std::to_string(context.uid), "-x", "wl-mirror"});
}

}  // namespace lumenfold::output
