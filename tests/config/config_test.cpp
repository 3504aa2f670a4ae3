/*
 * Checks the config text format and the rules around it. Parsing accepts hand-edited files with
 * keys in any order and unknown keys, while serialising writes one fixed key order and layout, so
 * a load/save round trip gives exact text. A missing or invalid file loads as Config::defaults in
 * full. A file holding only the required keys instead takes a separate set of fallbacks, e.g. fps
 * 60 and preset 1 rather than the defaults' 240 and 15. Further tests cover trimming remembered
 * devices by last-use stamp, placement normalisation and finding the file from a home folder.
 */
#include "common/config/config.h"

#include <gtest/gtest.h>

#include "tests/support/desktop_user.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::config {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A file as a user's machine holds it after some hand editing: keys out of order, an unknown key
// from another version, a null preference, a device without the optional keys.
constexpr const char* kEditedFile = R"({
  "fps": 120,
  "client_height": 1600,
  "client_width": 2560,
  "client_ip": "192.168.1.42",
  "display_scale": 1.5,
  "display_placement": "right",
  "legacy_touch_mode": "absolute",
  "encoder_preset": 7,
  "devices": [
    {
      "ip": "192.168.1.42",
      "model": "SM-X710",
      "width": 2560,
      "height": 1600,
      "fps": 120,
      "display_scale": 1.25,
      "max_width": 2560,
      "max_height": 1600,
      "max_fps": 120,
      "auto_display_profile": null,
      "quality_warning": true,
      "unknown_device_key": [1, 2]
    },
    {"model": "Pixel Tablet", "ip": "10.0.0.7", "width": 1600, "height": 2560}
  ]
})";

// The text saving kEditedFile must produce. Keys follow a fixed table order, unknown keys are
// dropped and the null preference stays null. The second device gains its missing keys: fps 60,
// max 1920x1080, preference true. A device's display_placement is left even though the top level
// says right, so devices do not inherit that top-level value.
constexpr const char* kExpectedSaved = R"({
  "client_ip": "192.168.1.42",
  "client_width": 2560,
  "client_height": 1600,
  "latency_threshold_ms": 25,
  "display_scale": 1.5,
  "display_mode": "extend",
  "display_placement": "right",
  "fps": 120,
  "bitrate": 8000000,
  "active_device_model": "",
  "encoder_preset": 7,
  "video_codec": "auto",
  "encoder_mode": "auto",
  "update_manifest_url": "",
  "allow_insecure_update_urls": false,
  "allow_unapproved_wifi_clients": false,
  "devices": [
    {
      "model": "SM-X710",
      "ip": "192.168.1.42",
      "width": 2560,
      "height": 1600,
      "fps": 120,
      "latency_threshold_ms": 25,
      "display_scale": 1.25,
      "display_mode": "extend",
      "display_placement": "left",
      "bitrate": 8000000,
      "max_width": 2560,
      "max_height": 1600,
      "max_fps": 120,
      "quality_warning": true,
      "auto_display_profile": null,
      "encoder_preset": 1,
      "video_codec": "auto",
      "encoder_mode": "auto"
    },
    {
      "model": "Pixel Tablet",
      "ip": "10.0.0.7",
      "width": 1600,
      "height": 2560,
      "fps": 60,
      "latency_threshold_ms": 25,
      "display_scale": 1.0,
      "display_mode": "extend",
      "display_placement": "left",
      "bitrate": 8000000,
      "max_width": 1920,
      "max_height": 1080,
      "max_fps": 60,
      "quality_warning": false,
      "auto_display_profile": true,
      "encoder_preset": 1,
      "video_codec": "auto",
      "encoder_mode": "auto"
    }
  ]
})";

TEST(ConfigFile, RoundTripWritesTableOrderAndKeepsNullPreference) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    write_file(path, kEditedFile);

    const Config loaded = load_config_from(path);
    ASSERT_EQ(loaded.devices.size(), 2u);
    // An explicit null survives loading as "no preference", while the second device, which lacks
    // the key, reads as true.
    EXPECT_EQ(loaded.devices[0].auto_display_profile, std::nullopt);
    EXPECT_EQ(loaded.devices[1].auto_display_profile, std::optional<bool>(true));

    ASSERT_TRUE(save_config_to(loaded, path).has_value());
    EXPECT_EQ(read_file(path), kExpectedSaved);  // unknown keys dropped, no newline at the end
    EXPECT_EQ(load_config_from(path), loaded);
}

// The defaults serialise with an empty device list written as [] on one line, and scale 1.0 keeps
// its decimal point.
TEST(ConfigFile, EmptyDeviceListAndDefaultsSerialiseExactly) {
    const auto text = serialize_config(Config::defaults());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({
  "client_ip": "127.0.0.1",
  "client_width": 1920,
  "client_height": 1080,
  "latency_threshold_ms": 25,
  "display_scale": 1.0,
  "display_mode": "extend",
  "display_placement": "left",
  "fps": 240,
  "bitrate": 8000000,
  "active_device_model": "",
  "encoder_preset": 15,
  "video_codec": "auto",
  "encoder_mode": "auto",
  "update_manifest_url": "",
  "allow_insecure_update_urls": false,
  "allow_unapproved_wifi_clients": false,
  "devices": []
})");
}

// Scale is written as the shortest decimal that reads back to the same float, always with a
// fractional part. For example 1.0f is written as 1.0 rather than 1, and 1.1f as 1.1 rather than
// the longer expansion of its double value.
TEST(ConfigFile, ScaleIsShortestSinglePrecisionText) {
    struct Case {
        float scale;
        const char* text;
    };
    for (const auto& c : {Case{1.0f, "1.0"}, Case{1.5f, "1.5"}, Case{2.0f, "2.0"}, Case{1.1f, "1.1"},
                          Case{1.3333334f, "1.3333334"}, Case{0.9f, "0.9"}}) {
        Config config;
        config.display_scale = c.scale;
        const auto text = serialize_config(config);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find(std::string("\"display_scale\": ") + c.text + ",\n"), std::string::npos) << c.text;
        // Exact equality: the printed text must parse back to the very same float, not just a
        // close one.
        EXPECT_EQ(parse_config(*text)->display_scale, c.scale);
    }
}

TEST(ConfigFile, LargestScaleIsReadBack) {
    // The shortest text of the largest float, 3.4028235e+38, is a little above it as a double.
    for (const float scale : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}) {
        Config config;
        config.display_scale = scale;
        const auto text = serialize_config(config);
        ASSERT_TRUE(text.has_value());
        const auto parsed = parse_config(*text);
        ASSERT_TRUE(parsed.has_value()) << *text;
        EXPECT_EQ(parsed->display_scale, scale);
    }
    // Half a step above it a number would round to infinity.
    const std::string required = R"("client_ip": "a", "client_width": 1, "client_height": 1)";
    EXPECT_FALSE(parse_config("{" + required + R"(, "display_scale": 3.4028236e38})").has_value());
    // Just below the halfway point the value still rounds to the largest float and is accepted.
    EXPECT_EQ(parse_config("{" + required + R"(, "display_scale": 3.40282355e38})")->display_scale,
              std::numeric_limits<float>::max());
}

TEST(ConfigFile, StringsAreEscaped) {
    Config config;
    config.active_device_model = "Tab \"S9\"\\\n";
    const auto text = serialize_config(config);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(R"("active_device_model": "Tab \"S9\"\\\n")"), std::string::npos);
    EXPECT_EQ(parse_config(*text)->active_device_model, config.active_device_model);
}

// A NaN scale on a device makes the save fail, and the earlier file is left as it was rather than
// overwritten with text that cannot be read.
TEST(ConfigFile, NonFiniteScaleIsRefusedInsteadOfWritingAnUnreadableFile) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    Config config;
    config.client_ip = "10.0.0.2";
    ASSERT_TRUE(save_config_to(config, path).has_value());
    config.devices.push_back({.model = "X", .ip = "1", .width = 8, .height = 8});
    config.devices[0].display_scale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(save_config_to(config, path).has_value());
    EXPECT_EQ(load_config_from(path).client_ip, "10.0.0.2");
}

// The parent folder is missing as well, and this still gives the defaults rather than an error.
TEST(ConfigDefaults, MissingFileGivesConfigDefaults) {
    TempDir dir;
    const Config config = load_config_from(dir.path() / "nothing" / "config.json");
    EXPECT_EQ(config, Config::defaults());
    EXPECT_EQ(config.client_ip, "127.0.0.1");
    EXPECT_EQ(config.client_width, 1920u);
    EXPECT_EQ(config.client_height, 1080u);
    EXPECT_EQ(config.fps, 240u);
    EXPECT_EQ(config.encoder_preset, 15);
    EXPECT_EQ(config.display_scale, 1.0f);
    EXPECT_EQ(config.display_mode, "extend");
    EXPECT_EQ(config.display_placement, "left");
    EXPECT_EQ(config.video_codec, "auto");
    EXPECT_EQ(config.encoder_mode, "auto");
    EXPECT_TRUE(config.devices.empty());
}

// With only the three required keys, each other key takes its missing-key value. fps (60) and
// encoder_preset (1) differ from Config::defaults (240 and 15).
TEST(ConfigDefaults, OnlyRequiredKeysReadTheMissingKeyColumn) {
    const auto config = parse_config(R"({"client_ip": "192.168.0.9", "client_width": 2560, "client_height": 1600})");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->client_ip, "192.168.0.9");
    EXPECT_EQ(config->client_width, 2560u);
    EXPECT_EQ(config->client_height, 1600u);
    EXPECT_EQ(config->fps, 60u);
    EXPECT_EQ(config->encoder_preset, 1);
    EXPECT_EQ(config->latency_threshold_ms, 25u);
    EXPECT_EQ(config->bitrate, 8000000u);
    EXPECT_EQ(config->display_scale, 1.0f);
    EXPECT_EQ(config->display_mode, "extend");
    EXPECT_EQ(config->display_placement, "left");
    EXPECT_EQ(config->video_codec, "auto");
    EXPECT_EQ(config->encoder_mode, "auto");
    EXPECT_EQ(config->active_device_model, "");
    EXPECT_EQ(config->update_manifest_url, "");
    EXPECT_FALSE(config->allow_insecure_update_urls);
    EXPECT_FALSE(config->allow_unapproved_wifi_clients);
    EXPECT_TRUE(config->devices.empty());
}

// Every case must fail to parse, and loading it must give the defaults in full, with no partial
// merge of the valid keys. For example, 4294967296 is 2^32, one past the largest 32-bit value, and
// a negative fps is refused as well.
TEST(ConfigDefaults, InvalidFilesLoadAsTheDefaultsInFull) {
    const std::string required = R"("client_ip": "10.1.1.1", "client_width": 2560, "client_height": 1600)";
    const std::string device = R"({"model": "Tab", "ip": "10.1.1.1", "width": 2560, "height": 1600})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no client_ip", R"({"client_width": 2560, "client_height": 1600, "fps": 30})"},
        {"device without ip", "{" + required + R"(, "devices": [{"model": "Tab", "width": 1, "height": 1}]})"},
        {"fps -1", "{" + required + R"(, "fps": -1})"},
        {"preset 300", "{" + required + R"(, "encoder_preset": 300})"},
        {"width beyond 32 bits", R"({"client_ip": "a", "client_width": 4294967296, "client_height": 1})"},
        {"float fps", "{" + required + R"(, "fps": 60.5})"},
        {"string width", R"({"client_ip": "a", "client_width": "2560", "client_height": 1})"},
        {"null string", "{" + required + R"(, "display_mode": null})"},
        {"numeric bool", "{" + required + R"(, "allow_insecure_update_urls": 1})"},
        {"devices not a list", "{" + required + R"(, "devices": {}})"},
        {"scale beyond float", "{" + required + R"(, "display_scale": 1e300})"},
        {"preference text", "{" + required + R"(, "devices": [)" + device.substr(0, device.size() - 1) +
                                R"(, "auto_display_profile": "yes"}]})"},
        {"truncated", "{" + required + R"(, "devices": [)"},
        {"array at top", "[1, 2]"},
        {"empty", ""},
    };
    TempDir dir;
    const auto path = dir.path() / "config.json";
    // The same path is rewritten for each case, so each load sees only that case's text.
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(parse_config(text).has_value()) << name;
        write_file(path, text);
        EXPECT_EQ(load_config_from(path), Config::defaults()) << name;
    }
    // The same shapes with valid values do load, so the cases above fail for the stated reason.
    EXPECT_TRUE(parse_config("{" + required + R"(, "fps": 30, "encoder_preset": 25, "devices": [)" + device + "]}"));
}

// A device without the key parses as true and is written back with an explicit true, not left out.
TEST(ConfigDefaults, DeviceWithoutPreferenceIsWrittenBackAsTrue) {
    const auto config = parse_config(R"({"client_ip": "a", "client_width": 1, "client_height": 1,
        "devices": [{"model": "Tab", "ip": "b", "width": 2000, "height": 1200}]})");
    ASSERT_TRUE(config.has_value());
    const auto text = serialize_config(*config);
    EXPECT_NE(text->find("\"auto_display_profile\": true"), std::string::npos);
}

// The daemon's use stamp is a key of its own: absent until set, so files that never saw it
// keep their exact text, and a null or missing stamp reads as unset.
TEST(ConfigFile, LastUseStampIsWrittenOnlyOnceSet) {
    // Three devices: one without the key, one with null and one with a stamp. Only the third may
    // come out stamped.
    const auto config = parse_config(R"({"client_ip": "a", "client_width": 1, "client_height": 1, "devices": [
        {"model": "Old", "ip": "b", "width": 2000, "height": 1200},
        {"model": "Null", "ip": "b", "width": 2000, "height": 1200, "last_used": null},
        {"model": "Used", "ip": "b", "width": 2000, "height": 1200, "last_used": 1760000000}]})");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->devices[0].last_used, std::nullopt);
    EXPECT_EQ(config->devices[1].last_used, std::nullopt);
    EXPECT_EQ(config->devices[2].last_used, std::optional<std::uint64_t>(1760000000));
    const auto text = serialize_config(*config);
    ASSERT_TRUE(text.has_value());
    // last_used is written last in its device object, after encoder_mode, and only when set.
    EXPECT_NE(text->find("\"encoder_mode\": \"auto\",\n      \"last_used\": 1760000000\n    }"), std::string::npos) << *text;
    EXPECT_EQ(text->find("last_used"), text->rfind("last_used"));  // only the stamped entry has the key
    EXPECT_EQ(*parse_config(*text), *config);
    // A negative stamp makes the whole parse fail.
    EXPECT_FALSE(parse_config(R"({"client_ip": "a", "client_width": 1, "client_height": 1, "devices": [
        {"model": "Bad", "ip": "b", "width": 1, "height": 1, "last_used": -5}]})"));
}

// A device with the given model and stamp; its other fields are the same for every device.
DeviceSetting stamped(std::string model, std::optional<std::uint64_t> last_used) {
    DeviceSetting device{.model = std::move(model), .ip = "10.0.0.2", .width = 1920, .height = 1080};
    device.last_used = last_used;
    return device;
}

std::vector<std::string> models(const Config& config) {
    std::vector<std::string> names;
    for (const auto& device : config.devices) names.push_back(device.model);
    return names;
}

// With six devices and a limit of 6, nothing changes. At limit 3, three must go: the unstamped
// Never1 and Never2 first, then the smallest stamp. InUse (50) is skipped, so B (100) goes,
// leaving A, InUse and C in their original order. At limit 0, InUse is still kept, so the list can
// exceed the limit by the device in use.
TEST(RememberedDevices, ForgetsTheLongestUnusedFirstAndKeepsTheOrder) {
    Config config;
    config.devices = {stamped("A", 300), stamped("Never1", std::nullopt), stamped("B", 100), stamped("InUse", 50),
                      stamped("Never2", std::nullopt), stamped("C", 200)};
    forget_least_recently_used_devices(config, 6, "InUse");
    EXPECT_EQ(config.devices.size(), 6u);  // within the limit: untouched

    // Never stamped counts as oldest (in list order), then the smallest stamp; the device in use
    // stays even with the oldest stamp.
    forget_least_recently_used_devices(config, 3, "InUse");
    EXPECT_EQ(models(config), (std::vector<std::string>{"A", "InUse", "C"}));
    forget_least_recently_used_devices(config, 0, "InUse");
    EXPECT_EQ(models(config), (std::vector<std::string>{"InUse"}));
}

// Surrounding whitespace is trimmed and the case is lowered. Only the four sides are accepted;
// anything else, including empty, "top" and "right side", becomes left.
TEST(DisplayPlacement, NormalisesToFourSides) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Right ", "right"}, {"ABOVE", "above"}, {"below", "below"}, {"left", "left"},
        {"top", "left"},       {"", "left"},       {"\tleft\n", "left"}, {"right side", "left"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_display_placement(input), expected) << input;
    EXPECT_EQ(default_display_mode(), "extend");
    EXPECT_EQ(default_display_placement(), "left");
    EXPECT_EQ(default_video_codec(), "auto");
    EXPECT_EQ(default_encoder_mode(), "auto");
}

// The path is the given home followed by .config/lumenfold/config.json.
TEST(ConfigPath, FollowsTheGivenHome) {
    EXPECT_EQ(config_path_for_home("/home/ana"), std::filesystem::path("/home/ana/.config/lumenfold/config.json"));
}

}  // namespace
}  // namespace lumenfold::config

namespace lumenfold::config {
namespace {

// ScopedDesktopUser makes the temporary folder the desktop user's home. config_path, load_config
// and save_config all resolve from it, and loading before any save gives the defaults.
TEST(ConfigPath, LoadAndSaveUseTheDesktopUsersHome) {
    testing::TempDir home;
    testing::ScopedDesktopUser user(home.path());
    EXPECT_EQ(config_path(), home.path() / ".config" / "lumenfold" / "config.json");
    EXPECT_EQ(load_config(), Config::defaults());

    Config config;
    config.client_ip = "192.168.7.7";
    ASSERT_TRUE(save_config(config).has_value());
    EXPECT_EQ(load_config_from(home.path() / ".config" / "lumenfold" / "config.json").client_ip, "192.168.7.7");
    EXPECT_EQ(load_config().client_ip, "192.168.7.7");
}

}  // namespace
}  // namespace lumenfold::config
