#pragma once
// The single entry point that makes the running desktop switch the virtual output on, size,
// scale and place it (or mirror the primary display).
#include <cstdint>

#include "common/output/setup_request.h"

namespace lumenfold::output {

struct OutputEnv;

// Reads the settings, derives scale, logical size and position, and runs the backend of the
// running desktop. Never fails: every problem is a log line.
void setup_display_output(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

// The request a setup run derives from the settings and the session (exposed for tests).
SetupRequest derive_setup_request(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

}  // namespace lumenfold::output
