#pragma once
// The real display driver: libevdi from the system (evdi_lib.h). libevdi's own log lines go to
// the "evdi" log target.
#include "daemon/evdi_manager/display_device.h"

namespace lumenfold::evdi_manager {

// One process-wide instance; safe to share (every call is made from the capture thread).
DisplayDriver& libevdi_driver();

}  // namespace lumenfold::evdi_manager
