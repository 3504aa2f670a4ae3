#include "cli/settings/hardware_probe.h"

namespace lumenfold::cli {

// TODO(encoder): call Encoder::detect_hardware_capabilities once the encoder library is linked.
HardwareEncoders probe_hardware_encoders() { return {}; }

}  // namespace lumenfold::cli
