#pragma once
// Asks the Plasma shell to reload its desktop containments so a new screen gets its wallpaper.
#include <string>

namespace lumenfold::output {

struct OutputEnv;

// The script sent to the shell's scripting interface.
extern const std::string kPlasmaReloadDesktopsScript;

// busctl first, then qdbus6, then qdbus; true when one of them ran the script.
bool run_plasma_shell_script(const std::string& script);
bool sync_plasma_desktop_containments_once();

// Background thread: three syncs, at once, after 500 ms and after a further 1500 ms.
void schedule_plasma_desktop_containment_sync(const OutputEnv& env);
void run_plasma_desktop_containment_sync(const OutputEnv& env);

}  // namespace lumenfold::output
