#pragma once
#include <string_view>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// Normalizes one command line, runs the matching command and prints everything itself.
void handle_command(const ShellEnv& env, std::string_view line);

// "{cyan}LumenFold console closed; daemon state was left unchanged.{reset}"
void print_closing_line(const ShellEnv& env);

}  // namespace lumenfold::cli
