#pragma once
// The X11 output backend: xrandr, with a mode created from cvt's modeline when missing.
#include <optional>
#include <string>
#include <string_view>

#include "common/output/setup_request.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {

struct OutputEnv;

void configure_x11_output(const OutputEnv& env, const SetupRequest& request);

// The "--newmode" arguments for `mode_name` from cvt's output: cvt's clock, timings and flags
// (its own "Modeline" word and quoted name dropped). Nothing when cvt printed no modeline.
std::optional<Args> xrandr_newmode_args(std::string_view cvt_output, const std::string& mode_name);

// The xrandr flag that places an output beside another: right-of, above, below or left-of.
std::string xrandr_placement_flag(const std::string& placement);

// The connected output marked primary, else the first connected one, skipping the virtual one.
std::optional<std::string> x11_primary_output(const OutputEnv& env);

}  // namespace lumenfold::output
