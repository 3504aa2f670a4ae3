/*
 * Reads and writes the daemon's CPU statistics file, a small JSON object under the user's config
 * folder. Writing formats the text by hand and runs as the owner of the tree the file lies in.
 * Reading goes through the same account and parses with nlohmann::json, accepting any object that
 * holds both keys with the right types.
 */
#include "common/status/daemon_stats.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "common/os_error/os_error.h"
#include "common/session/user_files.h"

namespace lumenfold::status {

std::filesystem::path daemon_stats_path(const std::filesystem::path& home) { return home / ".config" / "lumenfold" / "stats.json"; }

std::string format_daemon_stats(const DaemonStats& stats) {
    // Doubled braces are literal braces: cpu 12.5 and update 1765600000 give the four-line object
    // with 12.50 and no trailing line feed.
    return fmt::format("{{\n  \"cpu_10s_avg\": {:.2f},\n  \"last_update\": {}\n}}", stats.cpu_10s_avg, stats.last_update);
}

std::optional<DaemonStats> parse_daemon_stats(std::string_view content) {
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const auto parsed = nlohmann::json::parse(content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto cpu = parsed.find("cpu_10s_avg");
    const auto updated = parsed.find("last_update");
    // A negative or fractional last_update is refused, while cpu_10s_avg may be any number,
    // integers included.
    if (cpu == parsed.end() || !cpu->is_number() || updated == parsed.end() || !updated->is_number_unsigned()) return std::nullopt;
    return DaemonStats{cpu->get<double>(), updated->get<std::uint64_t>()};
}

std::optional<DaemonStats> read_daemon_stats(const std::filesystem::path& file) {
    const auto content = session::read_as_owner_of_tree(file);
    if (!content) return std::nullopt;
    return parse_daemon_stats(*content);
}

Result<void> write_daemon_stats_file(const std::filesystem::path& file, const DaemonStats& stats, std::optional<files::FileOwner> owner) {
    return session::as_owner_of_tree(file, [&]() -> Result<void> {
        std::error_code error;
        // Done inside the same account switch as the write, so a folder that cannot be created
        // stops the work before any file is opened.
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return fail(file.parent_path().string() + ": " + os_error_text(error));
        return files::overwrite_file_no_follow(file, format_daemon_stats(stats), owner);
    });
}

}  // namespace lumenfold::status
