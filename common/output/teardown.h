#pragma once
// Takes the virtual output out of the user's desktop (the shell's "display disable").
#include "common/result.h"

namespace lumenfold::output {

struct OutputEnv;

// Switches the output off with the desktop's own tool, re-lays out GNOME without it, points
// niri's touch and tablet mapping back at the primary output and stops a mirroring wl-mirror.
// An error when the desktop's tool could not run or refused the change.
Result<void> disable_virtual_output(const OutputEnv& env);

// A GNOME layout of the real logical monitors only, verified first.
Result<void> disable_gnome_output(const OutputEnv& env);

}  // namespace lumenfold::output
