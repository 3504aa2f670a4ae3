/*
 * Judges a statistics reading live when it is stamped under 16 s ago; the first test stops the
 * unsigned subtraction wrapping on a future stamp.
 */
#include "cli/service/daemon_stats.h"

namespace lumenfold::cli {

bool is_fresh(const status::DaemonStats& stats, std::uint64_t now_unix) { return stats.last_update <= now_unix && now_unix - stats.last_update < 16; }

}  // namespace lumenfold::cli
