#pragma once
// Desktop tools and adb run in the desktop user's session environment.
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::cli {

Result<process::Finished> run_shell_command_as_user(const std::string& program, const std::vector<std::string>& args);

}  // namespace lumenfold::cli
