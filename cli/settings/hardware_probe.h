#pragma once

namespace lumenfold::cli {

struct HardwareEncoders {
    bool nvenc = false;
    bool vaapi = false;
};

// Opens a small test encoder on each hardware path (the encoder module's probe).
HardwareEncoders probe_hardware_encoders();

}  // namespace lumenfold::cli
