#pragma once
// The statistics file the daemon publishes for the shell, <home>/.config/lumenfold/stats.json:
//
//   {
//     "cpu_10s_avg": 12.50,
//     "last_update": 1765600000
//   }
//
// exactly these four lines, no trailing line feed; the average always has two decimals.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files/overwrite_file.h"
#include "common/result.h"

namespace lumenfold::status {

struct DaemonStats {
    double cpu_10s_avg = 0;         // percent of the whole machine (all CPUs = 100)
    std::uint64_t last_update = 0;  // Unix seconds of the write
    bool operator==(const DaemonStats&) const = default;
};

std::filesystem::path daemon_stats_path(const std::filesystem::path& home);

std::string format_daemon_stats(const DaemonStats& stats);

// Nothing when the content is not a JSON object with a numeric "cpu_10s_avg" and an unsigned
// "last_update".
std::optional<DaemonStats> parse_daemon_stats(std::string_view content);
std::optional<DaemonStats> read_daemon_stats(const std::filesystem::path& file);

// Creates the parent folders, then writes the file (never through a symbolic link) and hands it
// to `owner` when given; all as the owner of the home the file lies in.
Result<void> write_daemon_stats_file(const std::filesystem::path& file, const DaemonStats& stats,
                                     std::optional<files::FileOwner> owner = std::nullopt);

}  // namespace lumenfold::status
