#pragma once
// The shell's entry points for the update commands. Each prints its own messages and, in red,
// the error of a failed step; nothing is returned for the caller to inspect.
#include <string_view>

#include "cli/update/update_context.h"

namespace lumenfold::update {

// The words after "update" (or "daemon update"): "" installs, "check" checks, "url [ARG]" shows
// or sets the manifest URL.
void run_update_command(const UpdateContext& context, std::string_view args);
void run_rollback_command(const UpdateContext& context);

// The real context: the data directory from the environment, the settings file, the system
// resolver and standard output.
UpdateContext shell_update_context(const DaemonControl& daemon);

}  // namespace lumenfold::update
