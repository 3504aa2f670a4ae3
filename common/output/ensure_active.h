#pragma once
// Re-applies the configuration until the desktop really shows the virtual output as active,
// then binds the input devices to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/output/output_types.h"

namespace lumenfold::output {

struct OutputEnv;

inline constexpr int kEnsureActiveAttempts = 4;

// Up to four setups, 250/400/550/700 ms apart; the input mapping once the output is active.
void ensure_display_output_active(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

// Whether the desktop of `backend` currently shows the virtual output as active.
bool display_output_active_now(DisplayBackend backend);

// xrandr --query lists the virtual output (geometry::is_virtual_output_name) as connected with a
// current geometry.
bool xrandr_shows_active(std::string_view query);

}  // namespace lumenfold::output
