#pragma once
// The output layer as the daemon runs it: the shipped bindings, with the KDE touch measurement
// stored in the process-wide touch mapping values that the touchscreen reads.
#include "common/output/output_env.h"

namespace lumenfold::evdi_manager {

// Stores one measurement into TOUCH_OFFSET_X/Y and TOUCH_DESKTOP_W/H.
void store_touch_mapping(const output::TouchMapping& mapping);

output::OutputEnv daemon_output_env();

}  // namespace lumenfold::evdi_manager
