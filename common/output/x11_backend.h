#pragma once
// The X11 output backend: xrandr, with a mode created from cvt's modeline when missing.
#include <optional>
#include <string>
#include <string_view>

#include "common/output/cvt_modeline.h"
#include "common/output/setup_request.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {

struct OutputEnv;

void configure_x11_output(const OutputEnv& env, const SetupRequest& request);

// The xrandr flag that places an output beside another: right-of, above, below or left-of.
std::string xrandr_placement_flag(const std::string& placement);

// The connected output marked primary, else the first connected one, skipping the virtual one.
std::optional<std::string> x11_primary_output(const OutputEnv& env);

}  // namespace lumenfold::output
