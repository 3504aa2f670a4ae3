// The live half of the session parameters: what a settings change made while a client streams
// does to the running stream.
#include <algorithm>
#include <system_error>

#include "common/log/log.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/session_parameters.h"
#include "daemon/transport/wifi/session_size_rules.h"

namespace lumenfold::transport::wifi {
namespace {

// The values that apply to the connected client: its own entry's where it has one.
struct EffectiveSettings {
    // The fields follow the order of the braced lists in effective_settings, which fill them by
    // position; reordering them would mix the values up.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint8_t encoder_preset = 0;
    float scale = 1.0f;
    std::string display_mode;
    std::string display_placement;
    std::string video_codec;
    std::string encoder_mode;
};

// A stored entry for the model supplies every value; otherwise every value comes from the global
// settings.
EffectiveSettings effective_settings(const config::Config& settings, std::string_view client_model) {
    if (const auto* device = config::find_device(settings, client_model))
        return {device->width,         device->height,       device->fps,          device->bitrate,
                device->encoder_preset, device->display_scale, device->display_mode, device->display_placement,
                device->video_codec,   device->encoder_mode};
    return {settings.client_width,   settings.client_height,  settings.fps,         settings.bitrate,
            settings.encoder_preset, settings.display_scale,  settings.display_mode, settings.display_placement,
            settings.video_codec,    settings.encoder_mode};
}

// A missing or unreadable file gives nullopt instead of throwing.
std::optional<std::filesystem::file_time_type> modification_time(const std::filesystem::path& file) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return time;
}

}  // namespace

// Only codec and encoder mode come from the client's entry; bitrate, preset, placement and mode
// start from the global settings. When the entry's values differ, the first check_live_settings
// sees the difference and applies it dynamically.
ActiveStreamSettings stream_settings_at_start(const config::Config& settings, std::string_view client_model) {
    ActiveStreamSettings stream{settings.bitrate,     settings.encoder_preset, settings.display_placement,
                                settings.display_mode, settings.video_codec,   settings.encoder_mode};
    if (const auto* device = config::find_device(settings, client_model)) {
        stream.video_codec = device->video_codec;
        stream.encoder_mode = device->encoder_mode;
    }
    return stream;
}

LiveSettingsDecision check_live_settings(const config::Config& settings, std::string_view client_model, bool x11_physical_scaling,
                                         ActiveParameters& active, ActiveStreamSettings& stream, bool software_encoding) {
    // Set on every check, before any early return, so the mirror flag follows the file even when a
    // reconnect is chosen.
    touch_mapping::IS_MIRROR_MODE = settings.display_mode == "mirror";
    const EffectiveSettings effective = effective_settings(settings, client_model);
    // Software encoding, whether forced by the caller or chosen by the encoder mode, caps the size
    // computed below.
    const bool capped = software_encoding || is_software_encoder_mode(effective.encoder_mode);
    // The size a new connection would get for these values, as the derivation computes it.
    const SizeAndRate size =
        session_frame_size({effective.width, effective.height, effective.fps}, effective.scale, x11_physical_scaling, capped);
    const geometry::DisplaySize quantized{size.width, size.height};

    LiveSettingsDecision decision;
    // Changes that need a new stream return at once, so none of the dynamic changes below are
    // applied together with a reconnect.
    if (active.size != quantized || active.fps != size.fps || effective.video_codec != stream.video_codec ||
        effective.encoder_mode != stream.encoder_mode) {
        log::daemon().info("Resolution/FPS/Codec/EncoderMode changed via config. Reconnecting client to apply changes.");
        decision.reconnect = true;
        return decision;
    }

    // stream is updated here so that the same change is not pushed again on the next check.
    if (effective.bitrate != stream.bitrate || effective.encoder_preset != stream.encoder_preset) {
        log::daemon().info("Bitrate/Quality changed via config. Applying dynamically...");
        stream.bitrate = effective.bitrate;
        stream.encoder_preset = effective.encoder_preset;
        decision.push_bitrate_preset = true;
        decision.bitrate = effective.bitrate;
        decision.encoder_preset = effective.encoder_preset;
    }
    // With no scale recorded yet, the first check always reconfigures the display and records one.
    if (!active.scale || scales_differ(effective.scale, *active.scale) || effective.display_placement != stream.display_placement ||
        effective.display_mode != stream.display_mode) {
        log::daemon().info("Display scale/placement/mode changed via config. Applying dynamically...");
        active.scale = effective.scale;
        stream.display_placement = effective.display_placement;
        stream.display_mode = effective.display_mode;
        decision.reconfigure_display = true;
        // This equals active.size here, since the reconnect check passed.
        decision.display_size = quantized;
    }
    return decision;
}

SettingsFileWatch::SettingsFileWatch(std::filesystem::path file) : file_(std::move(file)) {}

// The last seen time is kept when the file cannot be read.
void SettingsFileWatch::remember_current() {
    if (auto time = modification_time(file_)) seen_ = time;
}

// Any different time counts, even an older one. A missing file counts as no change and keeps the
// last seen time. With nothing remembered, the first readable time counts as a change.
bool SettingsFileWatch::changed() {
    const auto time = modification_time(file_);
    if (!time || time == seen_) return false;
    seen_ = time;
    return true;
}

}  // namespace lumenfold::transport::wifi
