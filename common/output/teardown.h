#pragma once
// Takes the virtual output out of the user's desktop (the shell's "display disable").
namespace lumenfold::output {

struct OutputEnv;

// Switches the output off with the desktop's own tool, re-lays out GNOME without it, points
// niri's touch and tablet mapping back at the primary output and stops a mirroring wl-mirror.
void disable_virtual_output(const OutputEnv& env);

// A GNOME layout of the real logical monitors only, verified first.
void disable_gnome_output(const OutputEnv& env);

}  // namespace lumenfold::output
