#pragma once
// The shared writer of the three virtual devices: one report, one write loop.
#include "common/result.h"
#include "daemon/uinput/report.h"
#include "daemon/uinput/uinput_port.h"

namespace lumenfold::uinput {

// Writes the whole report, continuing after partial writes and retrying interrupted ones. A write
// that accepts nothing fails with "failed to write whole buffer"; any other error is returned.
Result<void> write_report(UinputFile& file, const Report& report);

}  // namespace lumenfold::uinput
