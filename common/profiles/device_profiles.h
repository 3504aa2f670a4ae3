#pragma once
// The automatic display profile of a device, computed from the capability it reports; the reduced
// profile of a congested device; and whether a remembered size was chosen automatically.
#include <cstdint>

#include "common/config/config.h"

namespace lumenfold::profiles {

struct DisplayProfile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    float scale = 1.0f;

    bool operator==(const DisplayProfile&) const = default;
};

// Full profile from max_width/max_height/max_fps, or (quality_warning) 75 % of the remembered
// size, aligned, at 30 frames per second.
DisplayProfile get_recommendation(const config::DeviceSetting& device);

DisplayProfile get_auto_profile_for_capabilities(std::uint32_t max_width, std::uint32_t max_height,
                                                 std::uint32_t max_fps, bool congested);

// true: the remembered size may be replaced by the automatic profile.
bool device_uses_auto_display_profile(const config::DeviceSetting& device, std::uint32_t client_width,
                                      std::uint32_t client_height);

}  // namespace lumenfold::profiles
