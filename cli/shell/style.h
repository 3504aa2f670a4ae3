#pragma once
// Terminal colour codes of the shell's messages. Every message is wrapped in one code and closed
// by kReset.
#include <ostream>
#include <string>
#include <string_view>

namespace lumenfold::cli::style {

inline constexpr std::string_view kBold = "\x1b[1m";      // results
inline constexpr std::string_view kGreen = "\x1b[1;32m";  // confirmations
inline constexpr std::string_view kRed = "\x1b[1;31m";    // errors
inline constexpr std::string_view kYellow = "\x1b[1;33m"; // warnings
inline constexpr std::string_view kCyan = "\x1b[1;36m";   // headings
inline constexpr std::string_view kGrey = "\x1b[90m";     // hints
inline constexpr std::string_view kReset = "\x1b[0m";

// `text` wrapped in `code` and the reset code.
inline std::string paint(std::string_view code, std::string_view text) {
    std::string out;
    out.reserve(code.size() + text.size() + kReset.size());
    out.append(code).append(text).append(kReset);
    return out;
}

// One message line: code, text, reset, line feed.
inline void say(std::ostream& out, std::string_view code, std::string_view text) { out << paint(code, text) << '\n'; }

}  // namespace lumenfold::cli::style
