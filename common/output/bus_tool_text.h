#pragma once
// The texts of the desktop's bus tools, which the session user's programs can shape: the
// single-quoted strings that gdbus and gsettings print, the string arrays gsettings takes, and
// busctl's printed string property.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::output {

// Every complete '...' string in `text`, backslash escapes resolved; an unclosed one is dropped.
std::vector<std::string> parse_single_quoted_strings(std::string_view text);
// A GVariant array of single-quoted strings: ['a', 'b\'c'].
std::string gvariant_string_array(const std::vector<std::string>& values);
// The value of busctl's `s "value"`, outer quotes dropped; nothing for another type.
std::optional<std::string> parse_busctl_string_property(std::string_view printed);

}  // namespace lumenfold::output
