#pragma once
// The one way a remembered-device entry is made: the shell makes one when a setting command names
// a model it does not know yet, the connection server when a new tablet connects. They differ in
// the values below; everything else follows the global settings (display_mode, bitrate) or is
// fixed (video_codec and encoder_mode "auto", quality_warning false).
#include <cstdint>
#include <optional>
#include <string>

#include "common/config/config.h"

namespace lumenfold::config {

// An empty optional takes the global value of the same name.
struct NewDeviceValues {
    std::string ip;
    std::optional<std::uint32_t> width;   // global client_width
    std::optional<std::uint32_t> height;  // global client_height
    std::optional<std::uint32_t> fps;
    std::optional<float> display_scale;
    std::optional<std::uint64_t> latency_threshold_ms;
    std::optional<std::uint8_t> encoder_preset;
    std::optional<std::string> display_placement;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint32_t max_fps = 0;
    bool auto_display_profile = false;
};

DeviceSetting new_device_entry(const Config& settings, std::string model, const NewDeviceValues& values);

}  // namespace lumenfold::config
