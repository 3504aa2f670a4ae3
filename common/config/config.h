#pragma once
// The settings file shared by the daemon and the shell: ".config/lumenfold/config.json" under the
// desktop user's home. Every writer loads the whole file, changes members and saves it whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumenfold::config {

// One remembered tablet model. Member initialisers are the defaults of a missing key.
struct DeviceSetting {
    std::string model;  // required
    std::string ip;     // required
    std::uint32_t width = 0;   // required
    std::uint32_t height = 0;  // required
    std::uint32_t fps = 60;
    std::uint64_t latency_threshold_ms = 25;
    float display_scale = 1.0f;
    std::string display_mode = "extend";
    std::string display_placement = "left";
    std::uint32_t bitrate = 8000000;
    std::uint32_t max_width = 1920;
    std::uint32_t max_height = 1080;
    std::uint32_t max_fps = 60;
    bool quality_warning = false;
    // true: the automatic profile may replace the remembered size; false: the user's choice;
    // nullopt (JSON null): decided per connection by device_uses_auto_display_profile.
    std::optional<bool> auto_display_profile = true;
    std::uint8_t encoder_preset = 1;
    std::string video_codec = "auto";
    std::string encoder_mode = "auto";
    // When the daemon last streamed to this device, in seconds since 1970 (UTC). The key is
    // written only once the daemon has stamped the entry; older files simply lack it.
    std::optional<std::uint64_t> last_used;

    bool operator==(const DeviceSetting&) const = default;
};

// The whole file. Member initialisers are the `Config::defaults()` column (fps 240, preset 15);
// a file that lacks an optional key reads the missing-key column instead (fps 60, preset 1).
struct Config {
    std::string client_ip = "127.0.0.1";
    std::uint32_t client_width = 1920;
    std::uint32_t client_height = 1080;
    std::uint64_t latency_threshold_ms = 25;
    float display_scale = 1.0f;
    std::string display_mode = "extend";
    std::string display_placement = "left";
    std::uint32_t fps = 240;
    std::uint32_t bitrate = 8000000;
    std::string active_device_model;
    std::uint8_t encoder_preset = 15;
    std::string video_codec = "auto";
    std::string encoder_mode = "auto";
    std::string update_manifest_url;
    bool allow_insecure_update_urls = false;
    // Lets any WiFi client stream, approved or not (the WiFi approvals live in files of their own).
    bool allow_unapproved_wifi_clients = false;
    std::vector<DeviceSetting> devices;

    // `Config::default()` of the file format ("default" is a C++ keyword).
    static Config defaults() { return Config{}; }

    bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kConfigRelativePath = ".config/lumenfold/config.json";
// Copy kept of a config.json that did not parse before a save replaced it.
inline constexpr std::string_view kInvalidCopySuffix = ".invalid";

std::string default_display_mode();       // "extend"
std::string default_display_placement();  // "left"
std::string default_video_codec();        // "auto"
std::string default_encoder_mode();       // "auto"

// " Right " -> "right"; anything but left/right/above/below (also "") -> "left".
std::string normalize_display_placement(std::string_view placement);

// The daemon remembers at most this many devices.
inline constexpr std::size_t kMaxRememberedDevices = 64;

// Drops the devices used longest ago (never stamped counts as oldest, ties go in list order)
// until at most `limit` remain; the entry of `in_use` is never dropped. The others keep their order.
void forget_least_recently_used_devices(Config& config, std::size_t limit, std::string_view in_use);

// The remembered device whose model is exactly `model` (the first one), or nullptr.
DeviceSetting* find_device(Config& config, std::string_view model);
const DeviceSetting* find_device(const Config& config, std::string_view model);

// home / ".config/lumenfold/config.json".
std::filesystem::path config_path_for_home(const std::filesystem::path& home);
// The desktop user's config.json (home of resolve_user_context(), never the running account's).
std::filesystem::path config_path();

// The record in the file's text, or why it is not one (malformed JSON, missing required key,
// wrong type, value out of range). Unknown keys are ignored.
Result<Config> parse_config(std::string_view json_text);
// Pretty-printed text in the fixed key order, no trailing newline. Fails for a non-finite scale,
// which the file format cannot hold.
Result<std::string> serialize_config(const Config& config);

// Never fails: a missing, unreadable or malformed file yields Config::defaults(), silently.
Config load_config();
Config load_config_from(const std::filesystem::path& path);

// Replaces the file atomically (temporary file in the same folder, flushed, renamed over it),
// keeping the owner and mode of an existing file; an existing file that does not parse is kept
// as "config.json.invalid" first. Creates missing folders.
Result<void> save_config(const Config& config);
Result<void> save_config_to(const Config& config, const std::filesystem::path& path);

}  // namespace lumenfold::config
