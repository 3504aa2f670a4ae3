#include "cli/service/cpu_usage.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <string>

#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

struct TickSample {
    std::uint64_t process = 0;
    std::uint64_t total = 0;
};

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<TickSample> sample(const ShellEnv& env, std::uint32_t pid) {
    auto stat = first_line(env.proc_root / std::to_string(pid) / "stat");
    auto all = first_line(env.proc_root / "stat");
    if (!stat || !all) return std::nullopt;
    const auto fields = text::words(*stat);
    if (fields.size() <= 14) return std::nullopt;
    auto utime = parse_u64(fields[13]);
    auto stime = parse_u64(fields[14]);
    if (!utime || !stime) return std::nullopt;
    const auto cpu = text::words(*all);
    if (cpu.size() <= 4) return std::nullopt;
    TickSample out{.process = *utime + *stime};
    for (std::size_t i = 1; i < cpu.size(); ++i) out.total += parse_u64(cpu[i]).value_or(0);
    return out;
}

}  // namespace

std::optional<double> get_instantaneous_cpu_usage(const ShellEnv& env, std::uint32_t pid) {
    const auto before = sample(env, pid);
    env.sleep(std::chrono::milliseconds(150));
    const auto after = sample(env, pid);
    if (!before || !after || after->total <= before->total || after->process < before->process) return std::nullopt;
    return static_cast<double>(after->process - before->process) / static_cast<double>(after->total - before->total) * 100.0;
}

}  // namespace lumenfold::cli
