/*
 * Reads the process's and the system's CPU ticks 150 ms apart and reports the process's share of
 * the system-wide growth, in percent, or nothing when a read fails.
 */
#include "cli/service/cpu_usage.h"

#include <chrono>
#include <string>

#include "common/proc/cpu_ticks.h"

namespace lumenfold::cli {

std::optional<double> get_instantaneous_cpu_usage(const ShellEnv& env, std::uint32_t pid) {
    const std::string process = std::to_string(pid);
    const auto before = proc::read_cpu_ticks(env.proc_root, process);
    env.sleep(std::chrono::milliseconds(150));
    const auto after = proc::read_cpu_ticks(env.proc_root, process);
    // A total that did not grow would divide by zero, and a process count that fell cannot give a
    // share.
    if (!before || !after || after->total <= before->total || after->process < before->process) return std::nullopt;
    // Example: 15 process ticks over 600 total ticks gives 2.5.
    return static_cast<double>(after->process - before->process) / static_cast<double>(after->total - before->total) * 100.0;
}

}  // namespace lumenfold::cli
