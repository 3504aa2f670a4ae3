#pragma once
// The monitor watcher notices changes that the user makes to the virtual output in the desktop's
// own display settings (its resolution on KDE Plasma or X11, the interface scale on GNOME) and
// writes them back into the settings file, so the file keeps describing what the desktop shows.
// It only reads the desktop, never changes it.
#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/config/config.h"
#include "common/geometry/display_geometry.h"
#include "common/result.h"
#include "common/session/user_context.h"

namespace lumenfold::monitor_watcher {

inline constexpr std::chrono::seconds kCheckInterval{2};

// Where the watcher reads and writes; the defaults are the real settings file and desktop.
struct WatcherSources {
    std::function<config::Config()> load_config = [] { return config::load_config(); };
    std::function<Result<void>(const config::Config&)> save_config = [](const config::Config& c) { return config::save_config(c); };
    std::function<session::DisplayBackend()> display_backend = [] { return session::detect_display_backend(); };
    std::function<session::UserContext()> user_context = [] { return session::resolve_user_context(); };
};

// The last size and scale the watcher knows of.
struct WatchedValues {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
    bool operator==(const WatchedValues&) const = default;
};

class MonitorWatcher {
public:
    // Starts from the settings file's client size and scale.
    explicit MonitorWatcher(WatcherSources sources = {});

    // One check: asks the desktop, and on a change stores the new values and saves them into the
    // settings (top level and the active device's entry). Blocks while the desktop tools run.
    void check();

    const WatchedValues& values() const { return values_; }

private:
    // How a session of the stored size appears: made physically smaller by the scale on X11.
    struct SessionView {
        bool physical_scaling = false;
        float scale = 1.0f;
    };
    // The new stored size when the desktop shows `shown` (in its logical units at `desktop_scale`)
    // and the session's own scaling does not explain it; nothing otherwise.
    std::optional<geometry::DisplaySize> size_change(geometry::DisplaySize shown, float desktop_scale, const SessionView& view) const;
    std::optional<WatchedValues> check_x11(const session::UserContext& context, const WatchedValues& candidate,
                                           const SessionView& view) const;
    std::optional<WatchedValues> check_gnome_scale(const session::UserContext& context, const WatchedValues& candidate) const;

    WatcherSources sources_;
    WatchedValues values_;
};

// Runs a check every `interval` for the life of the runtime behind `executor`; never joined.
void start_monitor_watcher(const asio::any_io_executor& executor, WatcherSources sources = {},
                           std::chrono::steady_clock::duration interval = kCheckInterval);

}  // namespace lumenfold::monitor_watcher
