/*
 * Answers whether a program name resolves on the search path, using the process module's lookup.
 */
#include "cli/shell/tools.h"

#include "common/process/process.h"

namespace lumenfold::cli {

bool command_exists(const std::string& program) { return process::find_on_path(program).has_value(); }

}  // namespace lumenfold::cli
