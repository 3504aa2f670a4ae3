#pragma once
// How the output layer starts programs: desktop tools in the user's session, process tools as
// plain children. Always an argument list, never a shell line.
#include <string>
#include <utility>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"
#include "common/output/output_types.h"

namespace lumenfold::output {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// A desktop tool with the user's session environment; `extra_env` overrides it.
Result<process::Finished> run_user_tool(const std::string& program, const Args& args, const EnvPairs& extra_env = {});

// A plain child of this process (pkill, udevadm), waited for.
Result<process::Finished> run_plain_child(const std::string& program, const Args& args);

// Started and exited with success.
bool ran_successfully(const Result<process::Finished>& result);

// WAYLAND_DISPLAY and XDG_RUNTIME_DIR of the session, for tools that talk to the compositor.
EnvPairs wayland_env(const UserContext& context);

// An argument list as a bracketed list of quoted strings, for log lines.
std::string debug_list(const Args& args);

// Stops wl-mirror processes of the desktop user only, so a daemon or shell running as root
// never ends another account's programs. The result is ignored.
void stop_wl_mirror(const UserContext& context);

}  // namespace lumenfold::output
