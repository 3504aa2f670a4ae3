#pragma once
// Process-wide state shared by the setup threads of the output layer. No lock: each value is
// an atomic or initialised once.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumenfold::output {

// False until the GNOME safety delay of the current session has passed; the capture loop
// clears it when it ends so every new session waits again.
extern std::atomic<bool> GNOME_INITIAL_CONFIG_APPLIED;

// Bumped by every KDE setup run; background work of an older run stops when it differs.
extern std::atomic<std::uint64_t> KSCREEN_LAYOUT_GENERATION;

// The name the desktop uses for the virtual output, fixed for the life of the process once known
// (VIRTUAL_OUTPUT_NAME_CACHED). On X11 it comes from `xrandr --query`, run with the runner's
// time-out and without a lock, so a hanging xrandr holds up only its own caller; until xrandr
// has answered, callers get "DVI-I-1" and a later call asks again.
std::string virtual_output_name_cached();

// The X11 connector name that carries the virtual output in `xrandr --query` output, if listed.
std::string virtual_output_name_from_xrandr(std::string_view xrandr_query);

inline constexpr const char* kVirtualConnector = "DVI-I-1";

}  // namespace lumenfold::output
