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

namespace lumenfold::monitor_watcher {
namespace {

using geometry::kVirtualOutputName;

// Output of a desktop tool run in the user's session, or nothing when it cannot be started.
std::optional<std::string> tool_output(const session::UserContext& context, const std::string& program,
                                       std::vector<std::string> args) {
    process::Command command = session::command_as_user(context, program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto finished = process::run(command);
    if (!finished) return std::nullopt;
    return finished->stdout_text();  // the exit status is not examined
}

bool same_size(const WatchedValues& values, std::uint32_t width, std::uint32_t height) {
    return values.width == width && values.height == height;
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
    WatchedValues candidate = values_;
    bool changed = false;

    if (backend == session::DisplayBackend::KdeKwin) {
        const auto geometry = geometry::get_kscreen_output_logical_geometry(context, kVirtualOutputName);
        if (geometry && geometry->width != 0 && !same_size(values_, geometry->width, geometry->height)) {
            log::daemon().info("Monitor Watcher detected resolution change via KDE: {}x{}", geometry->width, geometry->height);
            candidate.width = geometry->width;
            candidate.height = geometry->height;
            changed = true;
        }
    }

    if (context.session_type == "x11") {
        auto x11 = check_x11(context, candidate);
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
    write_back(config, values_, sources_);
}

std::optional<WatchedValues> MonitorWatcher::check_x11(const session::UserContext& context, const WatchedValues& candidate) const {
    const auto output = tool_output(context, "xrandr", {"--query"});
    if (!output) return std::nullopt;
    WatchedValues result = candidate;
    for (const auto& connected : geometry::parse_xrandr_connected_outputs(*output)) {
        if (!connected.name.starts_with(kVirtualOutputName) || !connected.geometry) continue;
        const auto [width, height] = std::pair(connected.geometry->width, connected.geometry->height);
        if (same_size(values_, width, height)) continue;
        log::daemon().info("Monitor Watcher detected resolution change via X11: {}x{}", width, height);
        result.width = width;  // a later line overrides an earlier one
        result.height = height;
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
