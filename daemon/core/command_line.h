#pragma once
// The daemon's command line: what to do, read from its arguments.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumenfold::core {

enum class DaemonAction {
    run,      // no argument, or "daemon": serve until Ctrl-C or SIGTERM
    version,  // "--version": the version line, then exit
    help,     // "--help": the usage text, then exit
    install,  // "install" ["--no-start"]: the user's systemd unit for this image
};

struct DaemonCommandLine {
    DaemonAction action = DaemonAction::run;
    bool start_after_install = true;  // false with "install --no-start"
};

// `args` without the program name. Anything not listed above is an error naming the argument.
Result<DaemonCommandLine> parse_command_line(const std::vector<std::string_view>& args);

// "lumenfold-daemon 0.2.0": what "--version" prints (the shell runs it to test a new image).
std::string version_line();

std::string usage_text();

}  // namespace lumenfold::core
