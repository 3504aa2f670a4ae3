#pragma once
// How the status display judges the daemon's statistics file.
#include <cstdint>

#include "common/status/daemon_stats.h"

namespace lumenfold::cli {

// The reading is from a live daemon: written less than 16 s before `now_unix` and not after it.
bool is_fresh(const status::DaemonStats& stats, std::uint64_t now_unix);

}  // namespace lumenfold::cli
