#pragma once
// Resolution and refresh texts of the virtual output for the status box, asked of the desktop's
// own tool, else taken from the settings.
#include <optional>
#include <string>
#include <utility>

#include "common/session/user_context.h"

namespace lumenfold::cli {

struct DisplayModeText {
    std::string resolution;
    std::string refresh;
};

// The virtual output's current mode in each tool's output (through the parsers of
// common/geometry); nullopt when the tool shows no active virtual output. The resolution is in
// pixels ("2560x1600"); the refresh is the current mode's rate, or the tool's name where it
// prints none.
std::optional<DisplayModeText> display_mode_from_wlr_randr(const std::string& output);
std::optional<DisplayModeText> display_mode_from_xrandr(const std::string& output);
std::optional<DisplayModeText> display_mode_from_kscreen(const std::string& output);

DisplayModeText get_active_display_mode();

}  // namespace lumenfold::cli
