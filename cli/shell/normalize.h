#pragma once
#include <string>
#include <string_view>

namespace lumenfold::cli {

// Canonical form of a command line: "=" becomes a blank, leading "--"/"-" of option words are
// dropped (negative numbers keep their sign), "connect --ip X" becomes "connect X", and the words
// are joined by single blanks.
std::string normalize_command(std::string_view line);

}  // namespace lumenfold::cli
