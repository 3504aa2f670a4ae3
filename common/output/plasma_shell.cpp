/*
 * Makes Plasma reload its desktop containments by passing a script to PlasmaShell's
 * evaluateScript. It tries busctl first, then qdbus6, then qdbus. The sync runs three passes on a
 * background thread. The passes follow waits of 0, 500 and 1500 ms, so they start at about 0, 0.5
 * and 2 seconds plus the time each pass takes.
 */
#include "common/output/plasma_shell.h"

#include "common/log/log.h"
#include "common/output/output_env.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

// Reloads each screen's desktop and then every listed desktop, first giving any desktop without a
// wallpaper plugin "org.kde.image"; a desktop reached both ways is reloaded twice.
const std::string kPlasmaReloadDesktopsScript = R"(
(function () {
    function reloadDesktop(desktop) {
        if (!desktop) {
            return;
        }
        if (!desktop.wallpaperPlugin || desktop.wallpaperPlugin.length === 0) {
            desktop.wallpaperPlugin = "org.kde.image";
        }
        desktop.reloadConfig();
    }

    for (var screen = 0; screen < screenCount; ++screen) {
        reloadDesktop(desktopForScreen(screen));
    }

    var existing = desktops();
    for (var i = 0; i < existing.length; ++i) {
        reloadDesktop(existing[i]);
    }
})();
)";

bool run_plasma_shell_script(const std::string& script) {
    auto busctl = run_user_tool("busctl", {"--user", "call", "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                           "evaluateScript", "s", script});
    if (ran_successfully(busctl)) return true;
    if (!busctl)
        log::daemon().warn("Failed to execute busctl for PlasmaShell script: {}", busctl.error().message);
    else
        log::daemon().warn("PlasmaShell evaluateScript via busctl failed: {} {}", text::trimmed(busctl->stdout_text()),
                           text::trimmed(busctl->stderr_text()));
    for (const char* tool : {"qdbus6", "qdbus"}) {
        auto result = run_user_tool(tool, {"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript", script});
        // A tool that cannot be started is skipped silently; one that runs and fails is logged
        // before the next is tried.
        if (!result) continue;  // not installed
        if (result->success()) return true;
        log::daemon().warn("PlasmaShell evaluateScript via {} failed: {} {}", tool, text::trimmed(result->stdout_text()),
                           text::trimmed(result->stderr_text()));
    }
    return false;
}

bool sync_plasma_desktop_containments_once() { return run_plasma_shell_script(kPlasmaReloadDesktopsScript); }

void run_plasma_desktop_containment_sync(const OutputEnv& env) {
    for (int delay : {0, 500, 1500}) {
        if (delay > 0) env.sleep_ms(delay);
        // Every pass runs whatever the earlier result was; a success does not cancel the later
        // passes.
        if (sync_plasma_desktop_containments_once()) log::daemon().info("Synchronized Plasma desktop containments for active screens.");
    }
}

void schedule_plasma_desktop_containment_sync(const OutputEnv& env) {
    // env is captured by value, so the thread keeps its own copy of the hooks after the caller
    // returns.
    env.start_thread("lumenfold-plasma-desktop-sync", [env] { run_plasma_desktop_containment_sync(env); });
}

}  // namespace lumenfold::output
