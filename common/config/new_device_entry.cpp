/*
 * Builds a remembered-device entry from the global settings and the per-connection values: each
 * optional value falls back to the global field of the same name, display_mode and bitrate come
 * from the globals unconditionally, and codec, encoder mode and quality warning are fixed.
 */
#include "common/config/new_device_entry.h"

#include <utility>

namespace lumenfold::config {

DeviceSetting new_device_entry(const Config& settings, std::string model, const NewDeviceValues& values) {
    DeviceSetting entry;
    entry.model = std::move(model);
    entry.ip = values.ip;
    entry.width = values.width.value_or(settings.client_width);
    entry.height = values.height.value_or(settings.client_height);
    entry.fps = values.fps.value_or(settings.fps);
    entry.display_scale = values.display_scale.value_or(settings.display_scale);
    entry.latency_threshold_ms = values.latency_threshold_ms.value_or(settings.latency_threshold_ms);
    entry.encoder_preset = values.encoder_preset.value_or(settings.encoder_preset);
    entry.display_placement = values.display_placement.value_or(settings.display_placement);
    entry.display_mode = settings.display_mode;
    entry.bitrate = settings.bitrate;
    // The limits and auto_display_profile are taken from `values` as given, with no global
    // fallback; a caller that leaves them unset stores 0, 0, 0 and false.
    entry.max_width = values.max_width;
    entry.max_height = values.max_height;
    entry.max_fps = values.max_fps;
    entry.auto_display_profile = values.auto_display_profile;
    entry.quality_warning = false;
    entry.video_codec = "auto";
    entry.encoder_mode = "auto";
    return entry;
}

}  // namespace lumenfold::config
