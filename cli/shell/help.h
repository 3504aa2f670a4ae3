#pragma once
#include <string>
#include <string_view>

namespace lumenfold::cli {

// The full help text, colour codes included, each line ending in a line feed.
std::string help_text();

}  // namespace lumenfold::cli
