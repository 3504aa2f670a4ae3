#pragma once
// The daemon's statistics file (.config/lumenfold/stats.json), as the status display reads it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumenfold::cli {

struct DaemonStatsReading {
    double cpu_10s_avg = 0;
    std::uint64_t last_update = 0;  // Unix seconds
};

std::optional<DaemonStatsReading> read_daemon_stats(const std::filesystem::path& file);

// The reading is from a live daemon: written less than 16 s before `now_unix` and not after it.
bool is_fresh(const DaemonStatsReading& stats, std::uint64_t now_unix);

}  // namespace lumenfold::cli
