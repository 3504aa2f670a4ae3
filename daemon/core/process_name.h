#pragma once
// The control shell finds a running daemon by the name "lumenfold-daemon" in the process list
// (pgrep -f). Started through the data directory's "current" link, or from an image file with a
// version in its name, the command line would not say so: the daemon then runs itself again, the
// same file with the same arguments, under its own name.
namespace lumenfold::core {

inline constexpr const char* kDaemonProgramName = "lumenfold-daemon";

// Returns only when the name already fits, or when running again failed (the daemon then runs as
// it is).
void run_under_own_name(int argc, char** argv);

}  // namespace lumenfold::core
