#pragma once
// niri: a generated output file declares the virtual output and maps touch and tablet to it;
// the output is then configured like on any wlroots compositor.
#include "common/output/setup_request.h"

namespace lumenfold::output {

struct OutputEnv;

void configure_niri_output(const OutputEnv& env, const SetupRequest& request);

}  // namespace lumenfold::output
