#pragma once
// Optional trace of pen reports for diagnosing client pressure and coordinates: when the
// environment variable LUMENFOLD_TOUCH_DEBUG is present, each pen report appends one line to
// ".config/lumenfold/touch_debug.txt" in the desktop user's home. Never fails its caller.
#include <filesystem>
#include <string_view>

namespace lumenfold::uinput {

inline constexpr const char* kTouchDebugVariable = "LUMENFOLD_TOUCH_DEBUG";

bool touch_debug_enabled();

// Appends `line` to the debug file under `home`, creating missing directories and the file.
// Every failure is ignored.
void append_touch_debug_line(const std::filesystem::path& home, std::string_view line);

}  // namespace lumenfold::uinput
