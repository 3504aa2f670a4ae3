#pragma once
#include <cstdint>
#include <optional>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

// The process's share of all CPUs over 150 ms, in percent (the measure the daemon publishes).
std::optional<double> get_instantaneous_cpu_usage(const ShellEnv& env, std::uint32_t pid);

}  // namespace lumenfold::cli
