#include "cli/service/daemon_stats.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace lumenfold::cli {

std::optional<DaemonStatsReading> read_daemon_stats(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto cpu = parsed.find("cpu_10s_avg");
    const auto updated = parsed.find("last_update");
    if (cpu == parsed.end() || !cpu->is_number() || updated == parsed.end() || !updated->is_number_unsigned()) return std::nullopt;
    return DaemonStatsReading{cpu->get<double>(), updated->get<std::uint64_t>()};
}

bool is_fresh(const DaemonStatsReading& stats, std::uint64_t now_unix) { return stats.last_update <= now_unix && now_unix - stats.last_update < 16; }

}  // namespace lumenfold::cli
