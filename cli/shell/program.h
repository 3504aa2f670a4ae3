#pragma once
#include <string_view>

namespace lumenfold::cli {

// The whole program: a one-shot command from the arguments, or the interactive shell.
// Always returns exit status 0: errors are messages.
int run_program(int argc, char** argv);

// One-shot commands that run without first making sure the daemon runs.
bool runs_without_daemon(std::string_view normalized_command);

}  // namespace lumenfold::cli
