#include "cli/shell/user_runner.h"

namespace lumenfold::cli {

// TODO(session): route through the session runner once it is available.
Result<process::Finished> run_shell_command_as_user(const std::string& program, const std::vector<std::string>& args) {
    return process::run({.program = program, .args = args});
}

}  // namespace lumenfold::cli
