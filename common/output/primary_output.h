#pragma once
// The user's main real output: the mirror source and the niri mapping target in mirror mode.
#include <string>
#include <string_view>

namespace lumenfold::output {

struct OutputEnv;

// Never empty: "eDP-1" when nothing better is found.
std::string primary_output_name(const OutputEnv& env);

// The choices from the tools' listings, with `virtual_name` never chosen.
std::string primary_output_from_wlr_randr(std::string_view listing, const std::string& virtual_name);
std::string primary_output_from_kscreen(std::string_view listing, const std::string& virtual_name);

}  // namespace lumenfold::output
