/*
 * Derives a streaming session's size, rate and scale from the client's reported capabilities and
 * the stored settings. prepare_session_parameters loads the settings file, wraps the hardware
 * probe so it is asked at most once, derives, and saves the resulting record.
 * derive_session_parameters names the device, applies its stored entry or records a new one, then
 * runs a fixed chain of adjustments: GNOME scale, X11 physical scaling, software cap, monitor
 * limit, scale quantization, and rate limit. Each step starts from the size the previous ones
 * left, and most of them write that size to both the returned parameters and the settings that get
 * saved.
 */
#include "daemon/transport/wifi/session_parameters.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "common/config/new_device_entry.h"
#include "common/geometry/capture_size.h"
#include "common/geometry/frame_size.h"
#include "common/log/log.h"
#include "common/profiles/device_profiles.h"
#include "common/text/text.h"
#include "daemon/evdi_manager/edid.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/session_size_rules.h"

namespace lumenfold::transport::wifi {
namespace {

// An outer screen of a foldable reports less than 1/1.25 of the area of its inner screen.
constexpr double kOuterDisplayAreaRatio = 1.25;

// A square client (max width equal to max height) counts as landscape.
bool client_is_portrait(const ClientCapabilities& client) { return client.max_width < client.max_height; }

// Turns width × height to the client's orientation; true when it swapped them.
bool align_orientation(std::uint32_t& width, std::uint32_t& height, const ClientCapabilities& client) {
    // A size that already matches is kept. For a portrait client, 2560×1600 becomes 1600×2560 and
    // 1600×2560 stays as it is. A square size may be swapped, which changes nothing.
    if ((width < height) == client_is_portrait(client)) return false;
    std::swap(width, height);
    return true;
}

profiles::DisplayProfile aligned(profiles::DisplayProfile profile, const ClientCapabilities& client) {
    align_orientation(profile.width, profile.height, client);
    return profile;
}

// Any stored entry whose model starts with the client's model counts, including one already named
// "(Outer Display)". Areas are 64-bit so large sides cannot overflow. Example: stored 2208×1768
// (3,903,744) against reported 2316×904 (2,093,664). Since 1.25 × 2,093,664 = 2,617,080 is below
// the stored area, the name gets " (Outer Display)". With no matching entry, largest stays 0 and
// the plain model is used.
std::string device_display_name(const std::vector<config::DeviceSetting>& devices, const ClientCapabilities& client) {
    std::uint64_t largest = 0;
    for (const auto& device : devices)
        if (device.model.starts_with(client.model))
            largest = std::max(largest, std::uint64_t{device.max_width} * device.max_height);
    const std::uint64_t reported = std::uint64_t{client.max_width} * client.max_height;
    if (largest != 0 && static_cast<double>(largest) > kOuterDisplayAreaRatio * static_cast<double>(reported))
        return client.model + " (Outer Display)";
    return client.model;
}

// An empty probe means no hardware encoder, and the probe is not called.
bool hardware_available(const SessionDesktop& desktop) {
    return desktop.hardware_encoder_available && desktop.hardware_encoder_available();
}

// Encoder mode "software"/"sw", or "auto" without a hardware encoder.
bool encodes_in_software(std::string_view encoder_mode, const SessionDesktop& desktop) {
    // Because of short-circuit evaluation, the probe runs only when the mode is exactly "auto".
    return is_software_encoder_mode(encoder_mode) || (encoder_mode == "auto" && !hardware_available(desktop));
}

void record_unrecognized_device(config::Config& settings, SessionParameters& out, const ClientCapabilities& client) {
    // A new device gets the auto profile for its maxima, with quality_warning false, turned to the
    // client's orientation.
    const auto profile = aligned(profiles::get_auto_profile_for_capabilities(client.max_width, client.max_height, client.max_fps, false), client);
    log::daemon().info("Unrecognized device '{}', applying auto default resolution: {}x{} @ {}Hz", out.display_name, profile.width,
                       profile.height, profile.fps);
    // The new entry keeps both the chosen profile and the client's maxima and is marked auto. Its
    // placement comes from the global setting, normalized.
    settings.devices.push_back(config::new_device_entry(settings, out.display_name,
                                                        {.ip = client.client_wifi_ip,
                                                         .width = profile.width,
                                                         .height = profile.height,
                                                         .fps = profile.fps,
                                                         .display_scale = profile.scale,
                                                         .display_placement = config::normalize_display_placement(settings.display_placement),
                                                         .max_width = client.max_width,
                                                         .max_height = client.max_height,
                                                         .max_fps = client.max_fps,
                                                         .auto_display_profile = true}));

    // The global values mirror the new device, so the saved record describes this session.
    settings.client_width = profile.width;
    settings.client_height = profile.height;
    settings.fps = profile.fps;
    settings.display_scale = profile.scale;
    out.width = profile.width;
    out.height = profile.height;
    out.fps = profile.fps;
    out.scale = profile.scale;
}

void apply_recognized_device(config::Config& settings, config::DeviceSetting& entry, SessionParameters& out,
                             const ClientCapabilities& client) {
    // The IP and maxima are refreshed on every connection, so the entry follows what the client
    // reports now.
    entry.ip = client.client_wifi_ip;
    entry.max_width = client.max_width;
    entry.max_height = client.max_height;
    entry.max_fps = client.max_fps;
    // An auto entry gets a freshly computed profile on each connection. Otherwise the stored
    // manual size and rate stay.
    if (profiles::device_uses_auto_display_profile(entry, client.max_width, client.max_height)) {
        const auto profile = aligned(
            profiles::get_auto_profile_for_capabilities(client.max_width, client.max_height, client.max_fps, entry.quality_warning), client);
        log::daemon().info("Recognized device '{}', applying auto display profile: {}x{} @ {}Hz", out.display_name, profile.width,
                           profile.height, profile.fps);
        entry.width = profile.width;
        entry.height = profile.height;
        entry.fps = profile.fps;
        entry.display_scale = profile.scale;
        entry.auto_display_profile = true;
    } else {
        // These are local copies, used only for the log line. The entry itself is aligned below.
        std::uint32_t width = entry.width;
        std::uint32_t height = entry.height;
        align_orientation(width, height, client);
        log::daemon().info("Recognized device '{}', loading stored manual preference: {}x{} @ {}Hz", out.display_name, width, height,
                           entry.fps);
    }
    // This rewrites a manual size stored in the other orientation. After the auto branch it never
    // swaps, because that profile was already aligned.
    if (align_orientation(entry.width, entry.height, client))
        log::daemon().info("Orientation aligned for recognized device '{}': now {}x{}", out.display_name, entry.width, entry.height);

    // The entry's per-device values replace the global ones, so everything that reads the settings
    // later sees this device's choices.
    settings.client_width = entry.width;
    settings.client_height = entry.height;
    settings.fps = entry.fps;
    settings.display_scale = entry.display_scale;
    settings.latency_threshold_ms = entry.latency_threshold_ms;
    settings.display_mode = entry.display_mode;
    settings.display_placement = config::normalize_display_placement(entry.display_placement);
    settings.bitrate = entry.bitrate;
    settings.encoder_preset = entry.encoder_preset;
    settings.video_codec = entry.video_codec;
    settings.encoder_mode = entry.encoder_mode;
    out.width = entry.width;
    out.height = entry.height;
    out.fps = entry.fps;
    out.scale = entry.display_scale;
}

// The scale is changed only when scales_differ reports the normalized value as different. The
// correction is then written to the session, the global setting and the entry found by the
// client's model.
void normalize_scale_for_gnome(config::Config& settings, SessionParameters& out, const ClientCapabilities& client) {
    const float normalized = normalize_gnome_scale(out.scale);
    if (!scales_differ(normalized, out.scale)) return;
    log::daemon().warn("GNOME profile for '{}' requested display scale {:.3f}, normalizing to {:.3f} for reliable virtual monitor bring-up.",
                       out.display_name, out.scale, normalized);
    out.scale = normalized;
    settings.display_scale = normalized;
    if (auto* device = config::find_device(settings, client.model)) device->display_scale = normalized;
}

void scale_physically_for_x11(SessionParameters& out) {
    // Scales of 1 or below leave the size alone. The negated comparison also skips a NaN scale.
    if (!(out.scale > 1.0f)) return;
    // Only the session size shrinks. Unlike the other limits, the settings keep the logical size.
    const auto physical = x11_physical_size({out.width, out.height}, out.scale);
    log::daemon().info("X11 session detected. Physically scaling output from {}x{} to {}x{} to prevent fractional scaling lag/freezes.",
                       out.width, out.height, physical.width, physical.height);
    out.width = physical.width;
    out.height = physical.height;
}

// The cap is applied to whatever size the GNOME and X11 steps left.
void cap_software_session(config::Config& settings, SessionParameters& out, const SessionDesktop& desktop) {
    const SizeAndRate requested{out.width, out.height, out.fps};
    const SizeAndRate capped = cap_for_software_encoding(requested);
    if (capped == requested) return;
    log::daemon().info("Capping {} software-encoded session from {}x{} @ {}Hz to {}x{} @ {}Hz for reliable real-time streaming.",
                       session::display_backend_name(desktop.backend), requested.width, requested.height, requested.fps, capped.width,
                       capped.height, capped.fps);
    out.width = settings.client_width = capped.width;
    out.height = settings.client_height = capped.height;
    out.fps = settings.fps = capped.fps;
}

// Whatever the client reports and the settings hold, the session stays within the largest size
// that the virtual monitor can advertise (and so within what capture and every encoder take).
void limit_to_largest_monitor(config::Config& settings, SessionParameters& out) {
    const geometry::DisplaySize requested{out.width, out.height};
    // Each side is clamped on its own, so a long side over the limit changes the aspect ratio.
    const geometry::DisplaySize limited{std::min(out.width, geometry::kMaxAdvertisedSide), std::min(out.height, geometry::kMaxAdvertisedSide)};
    if (limited == requested) return;
    log::daemon().warn("Limiting session size from {}x{} to {}x{}: the virtual monitor is at most {}x{} pixels.", requested.width,
                       requested.height, limited.width, limited.height, geometry::kMaxAdvertisedSide, geometry::kMaxAdvertisedSide);
    out.width = settings.client_width = limited.width;
    out.height = settings.client_height = limited.height;
}

// Large, fast modes do not fit the pixel clock of the monitor's timing: the session runs at the
// rate the monitor really advertises, so that capture and encoder pace match what the desktop
// draws. The stored preference is kept.
void limit_rate_to_the_monitor(SessionParameters& out) {
    // This runs after every size change, because the advertised rate depends on the final width
    // and height. settings.fps is not touched.
    const std::uint32_t advertised = evdi_manager::advertised_refresh_hz(out.width, out.height, out.fps);
    if (advertised == out.fps) return;
    log::daemon().info("The virtual monitor carries {}x{} at {} Hz at most; the session runs at {} FPS instead of {}.", out.width,
                       out.height, advertised, advertised, out.fps);
    out.fps = advertised;
}

// Marks the device as just used and keeps the remembered list bounded.
void record_use(config::Config& settings, const SessionParameters& out, std::uint64_t now_unix_seconds) {
    // The entry is looked up by display name, so an outer screen is stamped separately from its
    // inner screen.
    if (auto* entry = config::find_device(settings, out.display_name)) entry->last_used = now_unix_seconds;
    config::forget_least_recently_used_devices(settings, config::kMaxRememberedDevices, out.display_name);
}

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock before the epoch gives 0 rather than a wrapped huge value.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0));
}

void quantize_for_scale(config::Config& settings, SessionParameters& out, const ClientCapabilities& client) {
    // The device entry is found by the client's model and also gets the quantized size. The next
    // connection then starts from it.
    const auto quantized = geometry::quantize_capture_size_for_scale(out.width, out.height, out.scale);
    if (quantized == geometry::DisplaySize{out.width, out.height}) return;
    log::daemon().info("Adjusted virtual display size from {}x{} to {}x{} for scale {:.3f} so Plasma/KWin gets integer logical geometry.",
                       out.width, out.height, quantized.width, quantized.height, out.scale);
    out.width = settings.client_width = quantized.width;
    out.height = settings.client_height = quantized.height;
    if (auto* device = config::find_device(settings, client.model)) {
        device->width = quantized.width;
        device->height = quantized.height;
    }
}

// H.264 is what a client without codec negotiation may get, while such clients expect HEVC.
bool selects_h264(const config::Config& settings, const SessionDesktop& desktop) {
    // The codec is "h264", or "auto" while encoding would be in software.
    return settings.video_codec == "h264" || (settings.video_codec == "auto" && encodes_in_software(settings.encoder_mode, desktop));
}

// The hardware probe opens encoders: ask it once per connection.
SessionDesktop with_probe_asked_once(SessionDesktop desktop) {
    // An empty probe stays empty, which still means no hardware encoder.
    if (!desktop.hardware_encoder_available) return desktop;
    // The first answer is cached inside the mutable lambda. Later calls on this wrapper return it
    // without opening encoders again.
    desktop.hardware_encoder_available = [probe = std::move(desktop.hardware_encoder_available),
                                          answer = std::optional<bool>()]() mutable {
        if (!answer) answer = probe();
        return *answer;
    };
    return desktop;
}

}  // namespace

bool uses_x11_physical_scaling(const session::UserContext& context) {
    // A "wayland" type always wins. Otherwise "x11", or any type with a blank (after trimming)
    // Wayland display, such as "tty" with no display, gets physical scaling.
    if (context.session_type == "wayland") return false;
    return context.session_type == "x11" || text::trim(context.wayland_display).empty();
}

// The settings are taken by value and adjusted in place. The adjusted record comes back in
// out.settings, ready to save.
SessionParameters derive_session_parameters(config::Config settings, const ClientCapabilities& client, const SessionDesktop& desktop,
                                            std::uint64_t now_unix_seconds) {
    SessionParameters out;
    out.display_name = device_display_name(settings.devices, client);
    // The lookup is by display name, so an outer display gets its own entry on its first
    // connection.
    if (auto* entry = config::find_device(settings, out.display_name)) apply_recognized_device(settings, *entry, out, client);
    else record_unrecognized_device(settings, out, client);

    settings.client_ip = client.client_wifi_ip;
    settings.active_device_model = out.display_name;

    // The GNOME scale is normalized before X11 scaling reads out.scale.
    if (desktop.backend == session::DisplayBackend::GnomeMutter) normalize_scale_for_gnome(settings, out, client);
    if (desktop.x11_physical_scaling) scale_physically_for_x11(out);
    // Software encoding is decided after the scaling steps, so the cap sees the physical size.
    out.software_encoding = encodes_in_software(settings.encoder_mode, desktop);
    if (out.software_encoding) cap_software_session(settings, out, desktop);
    limit_to_largest_monitor(settings, out);
    // Quantizing comes after the caps so that the final size has integer logical geometry. The
    // rate limit then uses that size.
    quantize_for_scale(settings, out, client);
    limit_rate_to_the_monitor(out);
    record_use(settings, out, now_unix_seconds);

    out.settings = std::move(settings);
    return out;
}

SessionParameters prepare_session_parameters(const ClientCapabilities& client, const SessionDesktop& desktop,
                                             const std::filesystem::path& config_file) {
    // The same once-asked probe serves both the codec warning and the derivation.
    const SessionDesktop asked_once = with_probe_asked_once(desktop);
    config::Config settings = config::load_config_from(config_file);
    // The global mirror flag is set from the file as loaded, before any derivation.
    touch_mapping::IS_MIRROR_MODE = settings.display_mode == "mirror";
    // This only logs. selects_h264 may run the probe, and the wrapper keeps that answer for the
    // derivation.
    if (!client.codec_negotiation && selects_h264(settings, asked_once))
        log::daemon().warn("Client does not support codec negotiation. Forcing HEVC to maintain compatibility with older clients.");

    SessionParameters out = derive_session_parameters(std::move(settings), client, asked_once, unix_seconds_now());
    // A failed save is only logged. The derived parameters are returned either way.
    if (auto saved = config::save_config_to(out.settings, config_file); !saved)
        log::daemon().error("Failed to save config: {}", saved.error().message);
    return out;
}

}  // namespace lumenfold::transport::wifi
