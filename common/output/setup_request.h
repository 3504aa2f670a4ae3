#pragma once
// Everything a backend needs from one setup run.
#include <cstdint>
#include <string>

#include "common/output/setup_values.h"
#include "common/output/output_types.h"

namespace lumenfold::output {

struct SetupRequest {
    std::string output_name;  // the virtual output as the desktop names it
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    std::uint32_t refresh = 60;
    float scale = 1.0f;
    std::string scale_text;
    std::string display_mode;  // "mirror" or anything else for extend
    std::string placement;     // normalised
    Position position;
    UserContext context;

    bool mirror() const { return display_mode == "mirror"; }
};

}  // namespace lumenfold::output
