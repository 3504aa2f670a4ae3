#pragma once
// Colour codes of the shell's messages: bold results, green success, red errors, yellow warnings.
#include <string>

namespace lumenfold::update::style {

inline constexpr const char* kBold = "\x1b[1m";
inline constexpr const char* kGreen = "\x1b[1;32m";
inline constexpr const char* kRed = "\x1b[1;31m";
inline constexpr const char* kYellow = "\x1b[1;33m";
inline constexpr const char* kCyan = "\x1b[1;36m";
inline constexpr const char* kReset = "\x1b[0m";

inline std::string paint(const char* code, const std::string& text) { return code + text + kReset; }

}  // namespace lumenfold::update::style
