/*
 * Reads CPU time counters from a proc tree: one process's utime plus stime from the first line of
 * its stat file, and the machine's total ticks summed from the first line of the global stat file.
 * read_cpu_ticks yields a value only when both files exist, are non-empty and parse.
 */
#include "common/proc/cpu_ticks.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/files/read_file.h"
#include "common/text/text.h"

namespace lumenfold::proc {
namespace {

// Accepts only a whole run of decimal digits. Empty text, a sign, trailing characters such as
// "12a" or a value past 2^64-1 give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> first_line(const std::filesystem::path& path) {
    auto content = files::read_whole_file(path);
    if (!content || content->empty()) return std::nullopt;
    // find returns npos when there is no newline, so the min keeps the whole content.
    content->resize(std::min(content->size(), content->find('\n')));
    return content;
}

// The fields of a stat line, with "(command name)" kept as one field even when the name has
// spaces (the kernel does not escape them), so that the later fields keep their numbers.
std::vector<std::string_view> stat_fields(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return text::words(line);
    std::vector<std::string_view> fields = text::words(line.substr(0, open));
    // For "42 (my app) S 1" the fields are "42", "(my app)", "S" and "1". rfind takes the last
    // ')', so a name that itself holds ')' stays whole.
    fields.push_back(line.substr(open, close - open + 1));
    for (auto field : text::words(line.substr(close + 1))) fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<std::uint64_t> parse_process_ticks(std::string_view stat_line) {
    const auto fields = stat_fields(stat_line);
    // Indexes 13 and 14 are zero-based, so at least 15 fields are needed.
    if (fields.size() <= 14) return std::nullopt;
    const auto utime = parse_u64(fields[13]);
    const auto stime = parse_u64(fields[14]);
    if (!utime || !stime) return std::nullopt;
    return *utime + *stime;
}

std::optional<std::uint64_t> parse_total_ticks(std::string_view cpu_line) {
    const auto fields = text::words(cpu_line);
    if (fields.size() <= 4) return std::nullopt;
    std::uint64_t total = 0;
    // Index 0 is the "cpu" label, so "cpu 10 20 30 40" sums to 100.
    for (std::size_t i = 1; i < fields.size(); ++i) total += parse_u64(fields[i]).value_or(0);
    return total;
}

std::optional<CpuTicks> read_cpu_ticks(const std::filesystem::path& proc_root, std::string_view process) {
    const auto stat = first_line(proc_root / process / "stat");
    const auto all = first_line(proc_root / "stat");
    if (!stat || !all) return std::nullopt;
    const auto process_ticks = parse_process_ticks(*stat);
    const auto total_ticks = parse_total_ticks(*all);
    if (!process_ticks || !total_ticks) return std::nullopt;
    return CpuTicks{.process = *process_ticks, .total = *total_ticks};
}

}  // namespace lumenfold::proc
