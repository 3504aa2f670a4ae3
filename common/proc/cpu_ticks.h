#pragma once
// CPU time counters from /proc: a process's utime + stime and the machine's total ticks. The
// daemon's statistics and the shell's instant measure read them the same way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumenfold::proc {

struct CpuTicks {
    std::uint64_t process = 0;  // utime + stime of the process
    std::uint64_t total = 0;    // all fields of the aggregate "cpu" line
    bool operator==(const CpuTicks&) const = default;
};

// utime + stime (fields 14 and 15) of a "<proc>/<pid>/stat" line; nothing when the line has
// 14 fields or fewer or either field is not an unsigned number. The command name in
// parentheses may contain spaces; it still counts as one field.
std::optional<std::uint64_t> parse_process_ticks(std::string_view stat_line);

// Sum of the numeric fields after the first on the first line of "<proc>/stat" (a field that
// does not parse counts as 0); nothing when the line has 4 fields or fewer.
std::optional<std::uint64_t> parse_total_ticks(std::string_view cpu_line);

// One sample of "<proc_root>/<process>/stat" and "<proc_root>/stat", where `process` is a pid or
// "self"; nothing when a file cannot be read or does not parse.
std::optional<CpuTicks> read_cpu_ticks(const std::filesystem::path& proc_root, std::string_view process);

}  // namespace lumenfold::proc
