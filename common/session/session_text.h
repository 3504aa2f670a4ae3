#pragma once
// Readings of the texts that tell the session apart: a process's /proc environ (the user's
// processes write it), the user's service manager's environment and /etc/os-release.
#include <map>
#include <string>
#include <string_view>

namespace lumenfold::session {

// The NAME=value entries of NUL-separated environ bytes, name and value trimmed; entries that are
// not valid UTF-8 or have no "=" are skipped, a later name wins.
std::map<std::string, std::string> parse_environ(std::string_view bytes);

// The NAME=value lines of `systemctl --user show-environment`: the user's service manager's
// environment, where desktops publish their session's variables. systemd prints a value that needs
// quoting as $'...' with C escapes, which are decoded. Lines whose name is not a variable name, or
// whose value is not valid UTF-8, holds a control character or an escape not understood, are
// skipped; a later name wins.
std::map<std::string, std::string> parse_manager_environment(std::string_view text);

// The value of the first "ID=" line of os-release text, surrounding quotes removed, or "unknown".
std::string os_release_id(std::string_view os_release);

}  // namespace lumenfold::session
