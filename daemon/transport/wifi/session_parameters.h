#pragma once
// Turns a client's reported capabilities and the stored settings into the size, rate and scale of
// its streaming session, and decides how a settings change made while it streams is applied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/config/config.h"
#include "common/geometry/display_geometry.h"
#include "common/session/user_context.h"

namespace lumenfold::transport::wifi {

// What the derivation reads of a handshake (the request without its connection).
struct ClientCapabilities {
    std::string model;
    std::string client_wifi_ip;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint32_t max_fps = 0;
    bool codec_negotiation = false;
};

// The desktop facts the derivation depends on.
struct SessionDesktop {
    session::DisplayBackend backend = session::DisplayBackend::Unknown;
    // X11 sessions get a physically smaller output instead of fractional scaling.
    bool x11_physical_scaling = false;
    // Asked only when the encoder mode is "auto" and the answer matters (at most once per
    // connection). Left empty: no hardware encoder is available.
    std::function<bool()> hardware_encoder_available;
};

// The X11 test: session type not "wayland", and either "x11" or no Wayland display.
bool uses_x11_physical_scaling(const session::UserContext& context);

struct SessionParameters {
    config::Config settings;   // as saved: client_ip, active_device_model, the device entry
    std::string display_name;  // the model, or "<model> (Outer Display)"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    float scale = 1.0f;
    // The software-encoding cap applied to this session (encoder mode "software"/"sw", or "auto"
    // without a hardware encoder); hand it to check_live_settings.
    bool software_encoding = false;
};

// The derivation on a loaded settings record, without touching any file. The session size never
// exceeds geometry::kMaxFrameSide on either side. The device's entry is stamped as used at
// `now_unix_seconds`, and the remembered list is kept to config::kMaxRememberedDevices.
SessionParameters derive_session_parameters(config::Config settings, const ClientCapabilities& client,
                                            const SessionDesktop& desktop, std::uint64_t now_unix_seconds);

// Loads the settings at `config_file`, sets IS_MIRROR_MODE, warns a client without codec
// negotiation whose settings select H.264, derives and saves (a failed save is logged and the
// computed values are used anyway). The hardware probe is asked at most once.
SessionParameters prepare_session_parameters(const ClientCapabilities& client, const SessionDesktop& desktop,
                                             const std::filesystem::path& config_file);

// What the running session was started with; cleared when the session is dropped.
struct ActiveParameters {
    std::optional<geometry::DisplaySize> size;
    std::optional<std::uint32_t> fps;
    std::optional<float> scale;

    void clear() { *this = {}; }
};

// The settings of the streaming connection that can change while it runs.
struct ActiveStreamSettings {
    std::uint32_t bitrate = 0;
    std::uint8_t encoder_preset = 0;
    std::string display_placement;
    std::string display_mode;
    std::string video_codec;
    std::string encoder_mode;
};

// At stream start: the global values, with codec and encoder mode of the stored device whose
// model equals `client_model`, if any.
ActiveStreamSettings stream_settings_at_start(const config::Config& settings, std::string_view client_model);

struct LiveSettingsDecision {
    bool reconnect = false;            // size, fps, codec or encoder mode changed
    bool push_bitrate_preset = false;  // into the running encoder
    std::uint32_t bitrate = 0;
    std::uint8_t encoder_preset = 0;
    bool reconfigure_display = false;  // scale, placement or mode changed: rerun the output setup
    geometry::DisplaySize display_size;  // the quantized size for that setup
};

// Compares freshly loaded settings with the running stream, sets IS_MIRROR_MODE and logs the
// decision's message (reconnect, bitrate/quality, display change). Records what
// it applies (the new bitrate/preset, scale, placement and mode) in `active` and `stream`; a
// reconnect leaves them for the caller to clear with the session. `software_encoding` (from
// SessionParameters) applies the connection's software cap to the compared size too, so that an
// unrelated change does not reconnect a capped session; encoder mode "software"/"sw" implies it.
LiveSettingsDecision check_live_settings(const config::Config& settings, std::string_view client_model,
                                         bool x11_physical_scaling, ActiveParameters& active,
                                         ActiveStreamSettings& stream, bool software_encoding = false);

// Notices a new modification time of the settings file (an unreadable time is no change).
class SettingsFileWatch {
public:
    explicit SettingsFileWatch(std::filesystem::path file);
    // Remembers the current time without reporting it (at stream start).
    void remember_current();
    // True once per new modification time.
    bool changed();
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::optional<std::filesystem::file_time_type> seen_;
};

}  // namespace lumenfold::transport::wifi
