#include "daemon/monitor_watcher/monitor_watcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "common/geometry/display_queries.h"
#include "common/geometry/xrandr_parser.h"
#include "common/log/log.h"
#include "common/process/process.h"
#include "common/session/run_as_user.h"
#include "common/text/text.h"
#include "daemon/core/blocking_jobs.h"
#include "daemon/core/periodic.h"
#include "daemon/core/runtime.h"
#include "daemon/transport/wifi/session_parameters.h"
#include "daemon/transport/wifi/session_size_rules.h"

namespace lumenfold::monitor_watcher {
namespace {


// Output of a desktop tool run in the user's session, or nothing when it cannot be started.
std::optional<std::string> tool_output(const session::UserContext& context, const std::string& program,
                                       std::vector<std::string> args) {
    process::Command command = session::command_as_user(context, program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto finished = process::run(command);
    if (!finished) return std::nullopt;
    return finished->stdout_text();  // the exit status is not examined
}

std::uint32_t round_to_u32(double value) {
    if (!(value > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::min(std::round(value), 4294967295.0));
}

void write_back(config::Config config, const WatchedValues& values, const WatcherSources& sources) {
    config.client_width = values.width;
    config.client_height = values.height;
    config.display_scale = values.scale;
    if (auto* device = config::find_device(config, config.active_device_model)) {
        device->width = values.width;
        device->height = values.height;
        device->display_scale = values.scale;
    }
    if (auto saved = sources.save_config(config); !saved) log::daemon().warn("Failed to save synced config: {}", saved.error().message);
}

asio::awaitable<void> watch(WatcherSources sources, std::chrono::steady_clock::duration interval) {
    // Reading the settings and asking the desktop block: both run on the blocking pool.
    auto create = [sources = std::move(sources)] { return std::make_shared<MonitorWatcher>(sources); };
    auto creating = core::run_blocking(std::move(create));  // named: GCC 12 destroys co_await temporaries twice
    auto created = co_await std::move(creating);
    if (!created) {
        log::daemon().error("Monitor watcher could not start: {}", created.error().message);
        co_return;
    }
    auto watcher = std::move(*created);
    std::function<void()> tick = [watcher] { watcher->check(); };
    auto ticking = core::repeat_blocking_every(interval, std::move(tick));  // named: GCC 12 destroys co_await temporaries twice
    co_await std::move(ticking);
}

}  // namespace

MonitorWatcher::MonitorWatcher(WatcherSources sources) : sources_(std::move(sources)) {
    const config::Config config = sources_.load_config();
    values_ = {config.client_width, config.client_height, config.display_scale};
}

void MonitorWatcher::check() {
    const config::Config config = sources_.load_config();
    const session::DisplayBackend backend = sources_.display_backend();
    const session::UserContext context = sources_.user_context();
    // The scale is read at every check: what the desktop shows is compared with what the stored
    // size gives at the scale in force now.
    const SessionView view{.physical_scaling = transport::wifi::uses_x11_physical_scaling(context), .scale = config.display_scale};
    WatchedValues candidate = values_;
    bool changed = false;

    if (backend == session::DisplayBackend::KdeKwin) {
        const auto shown = geometry::get_kscreen_virtual_output(context);
        if (shown && shown->geometry.width != 0) {
            if (auto size = size_change({shown->geometry.width, shown->geometry.height}, shown->scale, view)) {
                log::daemon().info("Monitor Watcher detected resolution change via KDE: {}x{}", size->width, size->height);
                candidate.width = size->width;
                candidate.height = size->height;
                changed = true;
            }
        }
    }

    if (context.session_type == "x11") {
        auto x11 = check_x11(context, candidate, view);
        if (!x11) return;  // xrandr could not run: no change this time
        if (*x11 != candidate) {
            candidate = *x11;
            changed = true;
        }
    } else if (backend == session::DisplayBackend::GnomeMutter) {
        auto gnome = check_gnome_scale(context, candidate);
        if (!gnome) return;
        if (*gnome != candidate) {
            candidate = *gnome;
            changed = true;
        }
    }

    if (!changed) return;
    values_ = candidate;
    // Into the file as it is now: asking the desktop takes seconds on a slow machine, and a
    // client that connected meanwhile has saved its device and session values.
    write_back(sources_.load_config(), values_, sources_);
}

std::optional<geometry::DisplaySize> MonitorWatcher::size_change(geometry::DisplaySize shown, float desktop_scale,
                                                                 const SessionView& view) const {
    // A session of the stored size, as the desktop shows it (divided by the desktop's own scale):
    // its frame, made physically smaller on X11 and rounded to the scale's size quantum; or, while
    // the session that the user has just resized still runs, the size before that rounding.
    const geometry::DisplaySize stored{values_.width, values_.height};
    const auto physical = view.physical_scaling ? transport::wifi::x11_physical_size(stored, view.scale) : stored;
    const auto frame = transport::wifi::session_frame_size({stored.width, stored.height, 1}, view.scale, view.physical_scaling, false);
    const double scale = desktop_scale > 0.0f && std::isfinite(desktop_scale) ? desktop_scale : 1.0;
    const auto explains = [&](std::uint32_t width, std::uint32_t height) {
        // Within a pixel: the desktop rounds its logical size.
        return std::fabs(shown.width - width / scale) <= 1.0 && std::fabs(shown.height - height / scale) <= 1.0;
    };
    if (explains(frame.width, frame.height) || explains(physical.width, physical.height)) return std::nullopt;
    // The user chose another size: stored is the size a session needs to show it again.
    const double physical_scale = view.physical_scaling && view.scale > 1.0f ? view.scale : 1.0;
    return geometry::DisplaySize{round_to_u32(shown.width * scale * physical_scale), round_to_u32(shown.height * scale * physical_scale)};
}

std::optional<WatchedValues> MonitorWatcher::check_x11(const session::UserContext& context, const WatchedValues& candidate,
                                                       const SessionView& view) const {
    const auto output = tool_output(context, "xrandr", {"--query"});
    if (!output) return std::nullopt;
    WatchedValues result = candidate;
    for (const auto& connected : geometry::parse_xrandr_connected_outputs(*output)) {
        if (!geometry::is_virtual_output_name(connected.name) || !connected.geometry) continue;
        const auto size = size_change({connected.geometry->width, connected.geometry->height}, 1.0f, view);
        if (!size) continue;
        log::daemon().info("Monitor Watcher detected resolution change via X11: {}x{}", size->width, size->height);
        result.width = size->width;  // a later line overrides an earlier one
        result.height = size->height;
    }
    return result;
}

std::optional<WatchedValues> MonitorWatcher::check_gnome_scale(const session::UserContext& context,
                                                               const WatchedValues& candidate) const {
    const auto output = tool_output(context, "gsettings", {"get", "org.gnome.desktop.interface", "scaling-factor"});
    if (!output) return std::nullopt;
    std::string value = text::trimmed(*output);
    for (auto at = value.find("uint32 "); at != std::string::npos; at = value.find("uint32 ")) value.erase(at, 7);
    const auto parsed = geometry::parse_float(value);
    if (!parsed) return candidate;
    // GNOME's 0 means "automatic", which counts as 1.
    const float scale = std::max(*parsed, 1.0f);
    if (std::fabs(scale - values_.scale) <= std::numeric_limits<float>::epsilon()) return candidate;
    log::daemon().info("Monitor Watcher detected scale change via GNOME: {}", scale);
    WatchedValues result = candidate;
    result.scale = scale;
    return result;
}

void start_monitor_watcher(const asio::any_io_executor& executor, WatcherSources sources, std::chrono::steady_clock::duration interval) {
    // A strand of its own: a desktop tool that hangs never holds up the server's strand.
    asio::co_spawn(core::new_strand(executor), watch(std::move(sources), interval), asio::detached);
}

}  // namespace lumenfold::monitor_watcher
