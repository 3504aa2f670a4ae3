#pragma once
// The statistics task: every 2 seconds it samples the daemon's own CPU time and publishes the
// average of the last (up to) 5 samples, that is of the last 10 seconds, in stats.json.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/proc/cpu_ticks.h"
#include "common/result.h"
#include "common/session/user_context.h"

namespace lumenfold::core {

inline constexpr std::chrono::seconds kStatisticsInterval{2};
inline constexpr std::size_t kCpuUsageSamples = 5;

// The daemon's own process ticks and the machine's total ticks, from <proc_root>/self/stat and
// <proc_root>/stat; nothing when either cannot be read or parsed.
std::optional<proc::CpuTicks> get_self_cpu_ticks(const std::filesystem::path& proc_root = "/proc");

// Writes stats.json under the user's home with `average` and the current Unix time, then hands
// the file to the user's uid and gid (that step's failure is ignored).
Result<void> write_daemon_stats(double average, const session::UserContext& user);
// The same for the desktop user of the cached user context.
Result<void> write_daemon_stats(double average);

// The sliding window of usage samples. Each tick sample is compared with the previous one; a
// usage value needs both, process ticks that did not fall and total ticks that rose.
class CpuUsageWindow {
public:
    // Takes one tick sample (nothing when it could not be read). Returns the new average when the
    // sample produced a usage value, otherwise nothing. A present sample always becomes the
    // previous one; an absent sample keeps the previous one.
    std::optional<double> add(const std::optional<proc::CpuTicks>& sample);

    const std::deque<double>& usages() const { return usages_; }

private:
    std::optional<proc::CpuTicks> previous_;
    std::deque<double> usages_;
};

// Where the task samples and writes; the defaults are the real /proc and stats.json.
struct StatisticsSources {
    std::function<std::optional<proc::CpuTicks>()> sample = [] { return get_self_cpu_ticks(); };
    std::function<Result<void>(double)> publish = [](double average) { return write_daemon_stats(average); };
};

// The loop itself: a first sample, then one step every `interval`, for as long as the runtime
// runs (it ends when its timer is cancelled).
asio::awaitable<void> run_statistics_task(StatisticsSources sources = {}, std::chrono::steady_clock::duration interval = kStatisticsInterval);

// Spawns the loop detached on `executor`; the runtime drops it at exit.
void start_statistics_task(const asio::any_io_executor& executor, StatisticsSources sources = {},
                           std::chrono::steady_clock::duration interval = kStatisticsInterval);

}  // namespace lumenfold::core
