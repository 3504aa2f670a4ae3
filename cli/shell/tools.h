#pragma once
// Small helpers around the process runner shared by the shell's modules.
#include <string>

namespace lumenfold::cli {

// The program is found on the search path (what "which" answers).
bool command_exists(const std::string& program);

}  // namespace lumenfold::cli
