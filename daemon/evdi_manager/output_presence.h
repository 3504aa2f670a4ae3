#pragma once
// Asking the desktop whether the virtual output has appeared, and nudging it once the first
// frame buffer is registered. Both run desktop tools only; they never touch the EVDI handle.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"
#include "common/session/run_as_user.h"
#include "common/session/user_context.h"
#include "common/time/clock.h"

namespace lumenfold::evdi_manager {

// The desktop as these operations see it. real() binds the session context, the user runner and
// the output layer.
struct DesktopProbe {
    std::function<session::UserContext()> user_context;
    std::function<session::DisplayBackend(const session::UserContext&)> backend;
    std::function<Result<process::Finished>(const session::UserContext&, const std::string& program,
                                            const std::vector<std::string>& args, const session::EnvPairs& extra_env)>
        run_as_user;
    // KScreen reports the named output as connected (the KDE backend's check).
    std::function<bool(const std::string& name)> kscreen_output_connected_now;
    // Starts the detached ensure-active thread of the output layer for width x height.
    std::function<void(std::uint32_t width, std::uint32_t height)> start_ensure_active;
    Clock* clock = nullptr;

    static DesktopProbe real();
};

// True once the desktop reports `name` (wlr-randr, xrandr or KScreen, by backend), trying up to
// `attempts` times (at least 20 on X11 and KDE) with 100 ms between tries. GNOME and other
// compositors need no wait.
bool wait_for_display_device(const std::string& name, std::uint32_t attempts);
bool wait_for_display_device(const std::string& name, std::uint32_t attempts, const DesktopProbe& probe);

// X11 and KDE repaint the new output only after its state is applied again; GNOME waits for
// the first frame instead (the capture loop handles that).
void prime_output_after_buffer_registration(std::uint32_t width, std::uint32_t height);
void prime_output_after_buffer_registration(std::uint32_t width, std::uint32_t height, const DesktopProbe& probe);

// An xrandr --query line showing `name` (or a longer connector name "name-...") as connected.
bool xrandr_line_shows_connected(std::string_view line);

}  // namespace lumenfold::evdi_manager
