/*
 * Fills the real ShellEnv: the struct's defaults plus this process's id and the resolved path of
 * its own executable.
 */
#include "cli/shell/shell_env.h"

#include <unistd.h>

namespace lumenfold::cli {

ShellEnv real_shell_env() {
    ShellEnv env;
    env.self_pid = ::getpid();
    std::error_code ignored;
    // On error the error_code overload returns an empty path, so self_exe stays empty instead of
    // throwing.
    env.self_exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return env;
}

}  // namespace lumenfold::cli
