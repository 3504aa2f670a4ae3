#pragma once
// Readings of the files that tell the session apart: a process's /proc environ (the user's
// processes write it) and /etc/os-release.
#include <map>
#include <string>
#include <string_view>

namespace lumenfold::session {

// The NAME=value entries of NUL-separated environ bytes, name and value trimmed; entries that are
// not valid UTF-8 or have no "=" are skipped, a later name wins.
std::map<std::string, std::string> parse_environ(std::string_view bytes);

// The value of the first "ID=" line of os-release text, surrounding quotes removed, or "unknown".
std::string os_release_id(std::string_view os_release);

}  // namespace lumenfold::session
