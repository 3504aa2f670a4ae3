#pragma once
// wlr-randr for compositors with the wlroots output-management protocol (and niri).
#include "common/output/setup_request.h"

namespace lumenfold::output {

struct OutputEnv;

inline constexpr int kWlrRandrAttempts = 20;

// Retries while the compositor has not picked up the new connector yet: 20 attempts, 150 ms apart.
void configure_wlr_randr_output(const OutputEnv& env, const SetupRequest& request);

}  // namespace lumenfold::output
