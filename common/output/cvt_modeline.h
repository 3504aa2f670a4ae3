#pragma once
// The modeline that cvt prints, turned into the arguments of "xrandr --newmode".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::output {

// The "--newmode" arguments for `mode_name` from cvt's output: cvt's clock, timings and flags
// (its own "Modeline" word and quoted name dropped). Nothing when cvt printed no modeline.
std::optional<std::vector<std::string>> xrandr_newmode_args(std::string_view cvt_output, const std::string& mode_name);

}  // namespace lumenfold::output
