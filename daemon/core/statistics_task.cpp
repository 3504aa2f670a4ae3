#include "daemon/core/statistics_task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <numeric>
#include <utility>

#include "common/status/daemon_stats.h"
#include "daemon/core/blocking_jobs.h"
#include "daemon/core/periodic.h"
#include "daemon/core/runtime.h"

namespace lumenfold::core {
namespace {

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;  // a clock set before 1970
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

std::optional<proc::CpuTicks> get_self_cpu_ticks(const std::filesystem::path& proc_root) { return proc::read_cpu_ticks(proc_root, "self"); }

Result<void> write_daemon_stats(double average, const session::UserContext& user) {
    const status::DaemonStats stats{.cpu_10s_avg = average, .last_update = unix_seconds_now()};
    return status::write_daemon_stats_file(status::daemon_stats_path(user.home), stats, files::FileOwner{.uid = user.uid, .gid = user.gid});
}

Result<void> write_daemon_stats(double average) { return write_daemon_stats(average, session::resolve_user_context()); }

std::optional<double> CpuUsageWindow::add(const std::optional<proc::CpuTicks>& sample) {
    if (!sample) return std::nullopt;
    const std::optional<proc::CpuTicks> previous = std::exchange(previous_, sample);
    // A restarted counter (process ticks falling) or a total that did not move gives no value.
    if (!previous || sample->process < previous->process || sample->total <= previous->total) return std::nullopt;
    const double usage = static_cast<double>(sample->process - previous->process) / static_cast<double>(sample->total - previous->total) * 100.0;
    usages_.push_back(usage);
    if (usages_.size() > kCpuUsageSamples) usages_.pop_front();
    return std::accumulate(usages_.begin(), usages_.end(), 0.0) / static_cast<double>(usages_.size());
}

asio::awaitable<void> run_statistics_task(StatisticsSources sources, std::chrono::steady_clock::duration interval) {
    // Sampling reads /proc and publishing resolves the user and writes a file: both run on the
    // blocking pool.
    auto window = std::make_shared<CpuUsageWindow>();
    auto first_sample = [window, sample = sources.sample] { return window->add(sample()).has_value(); };
    auto sampling = run_blocking(std::move(first_sample));  // named: GCC 12 destroys co_await temporaries twice
    co_await std::move(sampling);
    std::function<void()> tick = [window, sources = std::move(sources)] {
        if (const auto average = window->add(sources.sample())) (void)sources.publish(*average);  // a failed write is retried next tick
    };
    auto ticking = repeat_blocking_every(interval, std::move(tick));  // named: GCC 12 destroys co_await temporaries twice
    co_await std::move(ticking);
}

void start_statistics_task(const asio::any_io_executor& executor, StatisticsSources sources, std::chrono::steady_clock::duration interval) {
    // A strand of its own: nothing it does waits on, or holds up, the server's strand.
    asio::co_spawn(new_strand(executor), run_statistics_task(std::move(sources), interval), asio::detached);
}

}  // namespace lumenfold::core
