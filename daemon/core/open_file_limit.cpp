/*
 * Lifts the soft descriptor limit to the hard limit and turns a failed system call into its errno
 * message.
 */
#include "daemon/core/open_file_limit.h"

#include <cerrno>
#include <system_error>

namespace lumenfold::core {

Result<rlim_t> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    // Already at the hard limit, so setrlimit is not called.
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    return limit.rlim_cur;
}

}  // namespace lumenfold::core
