#pragma once
// The daemon holds client connections, the virtual display, input devices and the pipes of the
// tools it runs: it raises its own limit on open descriptors as far as it is allowed, so that a
// burst of connections cannot starve the rest.
#include <sys/resource.h>

#include "common/result.h"

namespace lumenfold::core {

// Raises the soft RLIMIT_NOFILE to the hard limit; the soft limit in force afterwards.
Result<rlim_t> raise_open_file_limit();

}  // namespace lumenfold::core
