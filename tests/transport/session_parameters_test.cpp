/*
 * Checks how a connecting client's session is sized and how the stored settings change for it.
 * derive_session_parameters takes the stored Config, the client's reported capabilities, a
 * SessionDesktop with a hardware-encoder probe, and the current time. It returns a size, rate,
 * scale, software flag and an updated Config to save, and the case table pins every line it logs.
 * prepare_session_parameters adds loading and saving of the settings file and sets the shared
 * touch_mapping::IS_MIRROR_MODE flag, which the PrepareSession fixture resets around each test.
 * Other tests cover monitor limits, the live settings check and eviction of remembered devices.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/config.h"
#include "common/geometry/frame_size.h"
#include "daemon/evdi_manager/edid.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/session_parameters.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::transport::wifi {
namespace {

using config::Config;
using config::DeviceSetting;
using session::DisplayBackend;
using testing::LogCapture;
using testing::TempDir;

// A fixed clock passed as the derivation's time, so last_used stamps can be compared exactly and
// two derivations at the same time leave identical entries.
constexpr std::uint64_t kNow = 1'760'000'000;  // seconds since 1970

// A stored entry with its automatic profile turned off, so a recognised client loads it as a
// manual preference. The max_* fields equal the preferred size, and the ip differs from the one
// tablet() reports.
DeviceSetting manual_device(std::string model, std::uint32_t width, std::uint32_t height, std::uint32_t fps, float scale = 1.0f) {
    DeviceSetting device;
    device.model = std::move(model);
    device.ip = "192.168.1.2";
    device.width = width;
    device.height = height;
    device.fps = fps;
    device.display_scale = scale;
    device.max_width = width;
    device.max_height = height;
    device.max_fps = fps;
    device.auto_display_profile = false;
    return device;
}

// A default-constructed Config with only the device list replaced. The vector is taken by value,
// so later edits to a DeviceSetting passed in do not reach it.
Config with_devices(std::vector<DeviceSetting> devices) {
    Config settings;
    settings.devices = std::move(devices);
    return settings;
}

// Capabilities as the handshake reports them. Codec negotiation is on, so the older-client codec
// warning stays out of the way unless a test turns it off.
ClientCapabilities tablet(std::string model, std::uint32_t max_width, std::uint32_t max_height, std::uint32_t max_fps) {
    return {.model = std::move(model), .client_wifi_ip = "192.168.1.30", .max_width = max_width, .max_height = max_height,
            .max_fps = max_fps, .codec_negotiation = true};
}

// The probe is a lambda that returns the fixed answer. Tests that need to know whether it was
// asked swap in a counting one.
SessionDesktop desktop(DisplayBackend backend = DisplayBackend::KdeKwin, bool hardware = true, bool x11 = false) {
    return {.backend = backend, .x11_physical_scaling = x11, .hardware_encoder_available = [hardware] { return hardware; }};
}

// The model by value: a reference to a temporary name would make GCC 14 warn that the returned
// reference may dangle.
const DeviceSetting& device_in(const Config& settings, std::string_view model) {
    // Returns the first entry with that model. An absent model throws, which gtest reports as a
    // failure of the running test instead of a null dereference.
    for (const auto& device : settings.devices)
        if (device.model == model) return device;
    throw std::runtime_error("no device " + std::string(model));
}

// Inputs and expected results for one derivation. check_saved inspects the returned Config and by
// default accepts anything.
struct DerivationCase {
    std::string name;
    Config settings;
    ClientCapabilities client;
    SessionDesktop desktop;
    std::string display_name;
    std::uint32_t width, height, fps;
    float scale;
    std::vector<std::string> messages;  // every line the derivation logs, in order
    std::function<void(const Config&)> check_saved = [](const Config&) {};
};

std::vector<DerivationCase> derivation_cases() {
    std::vector<DerivationCase> cases;
    {
        // The stored entry is the inner screen, 2176x1812, an area of 3,942,912 pixels. The client
        // reports 904x2316 under the same model, 2,093,664 pixels, a ratio of about 1.88. That is
        // above the 1.25 the next case still treats as the same screen, so a second entry with the
        // outer-display suffix is made. Its height of 2316 becomes 2312, a multiple of 8, just as
        // 4095 becomes 4088 further down.
        DeviceSetting inner = manual_device("Galaxy Z Fold5", 2176, 1812, 120);
        cases.push_back({.name = "foldable outer screen gets its own entry",
                         .settings = with_devices({inner}),
                         .client = tablet("Galaxy Z Fold5", 904, 2316, 120),
                         .desktop = desktop(),
                         .display_name = "Galaxy Z Fold5 (Outer Display)",
                         .width = 904, .height = 2312, .fps = 120, .scale = 1.0f,
                         .messages = {"Unrecognized device 'Galaxy Z Fold5 (Outer Display)', applying auto default resolution: "
                                      "904x2312 @ 120Hz"},
                         .check_saved = [inner](const Config& saved) {
                             ASSERT_EQ(saved.devices.size(), 2u);
                             EXPECT_EQ(saved.devices[0], inner);  // the inner screen's entry is left alone
                             EXPECT_EQ(saved.devices[1].model, "Galaxy Z Fold5 (Outer Display)");
                             EXPECT_EQ(saved.active_device_model, "Galaxy Z Fold5 (Outer Display)");
                         }});
    }
    // 2000x1000 against 1600x1000 is 2,000,000 over 1,600,000, exactly 1.25. So the stored manual
    // size is kept even though the client reports a smaller maximum, and only max_width learns
    // 1600.
    cases.push_back({.name = "an area ratio of exactly 1.25 is the same screen",
                     .settings = with_devices({manual_device("Tab", 2000, 1000, 60)}),
                     .client = tablet("Tab", 1600, 1000, 60),
                     .desktop = desktop(),
                     .display_name = "Tab",
                     .width = 2000, .height = 1000, .fps = 60, .scale = 1.0f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 2000x1000 @ 60Hz"},
                     .check_saved = [](const Config& saved) {
                         EXPECT_EQ(saved.devices.size(), 1u);
                         EXPECT_EQ(device_in(saved, "Tab").max_width, 1600u);
                     }});
    // The stored landscape 2560x1600 is swapped to the client's portrait orientation. The swap is
    // written back into the entry and the global client size, while the entry stays manual.
    cases.push_back({.name = "portrait client turns a stored landscape preference",
                     .settings = with_devices({manual_device("Tab S9", 2560, 1600, 120)}),
                     .client = tablet("Tab S9", 1600, 2560, 120),
                     .desktop = desktop(),
                     .display_name = "Tab S9",
                     .width = 1600, .height = 2560, .fps = 120, .scale = 1.0f,
                     .messages = {"Recognized device 'Tab S9', loading stored manual preference: 1600x2560 @ 120Hz",
                                  "Orientation aligned for recognized device 'Tab S9': now 1600x2560"},
                     .check_saved = [](const Config& saved) {
                         const auto& device = device_in(saved, "Tab S9");
                         EXPECT_EQ(device.width, 1600u);
                         EXPECT_EQ(device.height, 2560u);
                         EXPECT_EQ(device.auto_display_profile, false);
                         EXPECT_EQ(saved.client_width, 1600u);
                         EXPECT_EQ(saved.client_height, 2560u);
                     }});
    // On the GnomeMutter backend 1.3 becomes 1.25, the nearest quarter step, and both the global
    // and the per-device scale are saved as 1.25.
    cases.push_back({.name = "GNOME snaps 1.3 to a quarter step",
                     .settings = with_devices({manual_device("Tab", 2560, 1600, 60, 1.3f)}),
                     .client = tablet("Tab", 2560, 1600, 60),
                     .desktop = desktop(DisplayBackend::GnomeMutter),
                     .display_name = "Tab",
                     .width = 2560, .height = 1600, .fps = 60, .scale = 1.25f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 2560x1600 @ 60Hz",
                                  "GNOME profile for 'Tab' requested display scale 1.300, normalizing to 1.250 for reliable virtual "
                                  "monitor bring-up."},
                     .check_saved = [](const Config& saved) {
                         EXPECT_EQ(saved.display_scale, 1.25f);
                         EXPECT_EQ(device_in(saved, "Tab").display_scale, 1.25f);
                     }});
    // A scale above 4 is not snapped to a quarter step but replaced by 1.
    cases.push_back({.name = "GNOME runs a scale above 4 at 1",
                     .settings = with_devices({manual_device("Tab", 2560, 1600, 60, 5.0f)}),
                     .client = tablet("Tab", 2560, 1600, 60),
                     .desktop = desktop(DisplayBackend::GnomeMutter),
                     .display_name = "Tab",
                     .width = 2560, .height = 1600, .fps = 60, .scale = 1.0f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 2560x1600 @ 60Hz",
                                  "GNOME profile for 'Tab' requested display scale 5.000, normalizing to 1.000 for reliable virtual "
                                  "monitor bring-up."}});
    // Wlroots keeps 1.3. The size moves to 2496x1560 because 2496 / 1.3 = 1920 and 1560 / 1.3 =
    // 1200 are whole logical pixels, while 2560 / 1.3 is not.
    cases.push_back({.name = "other desktops keep a fractional scale",
                     .settings = with_devices({manual_device("Tab", 2560, 1600, 60, 1.3f)}),
                     .client = tablet("Tab", 2560, 1600, 60),
                     .desktop = desktop(DisplayBackend::Wlroots),
                     .display_name = "Tab",
                     .width = 2496, .height = 1560, .fps = 60, .scale = 1.3f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 2560x1600 @ 60Hz",
                                  "Adjusted virtual display size from 2560x1600 to 2496x1560 for scale 1.300 so Plasma/KWin gets "
                                  "integer logical geometry."}});
    // With X11 physical scaling the output is divided by the scale: 2560 / 2 = 1280 and 1600 / 2 =
    // 800. The reported scale stays 2 and the saved sizes stay 2560x1600, so the next connection
    // starts from the stored size again.
    cases.push_back({.name = "X11 shrinks the output physically and keeps the stored size",
                     .settings = with_devices({manual_device("Tab", 2560, 1600, 60, 2.0f)}),
                     .client = tablet("Tab", 2560, 1600, 60),
                     .desktop = desktop(DisplayBackend::X11, true, true),
                     .display_name = "Tab",
                     .width = 1280, .height = 800, .fps = 60, .scale = 2.0f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 2560x1600 @ 60Hz",
                                  "X11 session detected. Physically scaling output from 2560x1600 to 1280x800 to prevent fractional "
                                  "scaling lag/freezes."},
                     .check_saved = [](const Config& saved) {
                         EXPECT_EQ(saved.client_width, 2560u);
                         EXPECT_EQ(saved.client_height, 1600u);
                         EXPECT_EQ(device_in(saved, "Tab").width, 2560u);
                     }});
    {
        // An explicit software encoder mode caps 7680x4320 to 3840x2160 at the same rate. The
        // global client size is saved capped, while the device entry keeps 7680 as its preference.
        DeviceSetting eight_k = manual_device("Tab", 7680, 4320, 60);
        eight_k.encoder_mode = "software";
        cases.push_back({.name = "software encoding caps 8K to 4K",
                         .settings = with_devices({eight_k}),
                         .client = tablet("Tab", 7680, 4320, 60),
                         .desktop = desktop(DisplayBackend::KdeKwin, true),
                         .display_name = "Tab",
                         .width = 3840, .height = 2160, .fps = 60, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', loading stored manual preference: 7680x4320 @ 60Hz",
                                      "Capping kde-kwin software-encoded session from 7680x4320 @ 60Hz to 3840x2160 @ 60Hz for reliable "
                                      "real-time streaming."},
                         .check_saved = [](const Config& saved) {
                             EXPECT_EQ(saved.client_width, 3840u);
                             EXPECT_EQ(saved.client_height, 2160u);
                             EXPECT_EQ(device_in(saved, "Tab").width, 7680u);
                         }});
    }
    {
        // With encoder_mode at auto and a probe answering false, the session counts as
        // software-encoded. The longer side goes from 5000 to 4088 and the shorter follows: 1000 x
        // 4088 / 5000 = 817.6, rounded down to 816. The 300 Hz rate is capped to 240 and then
        // lowered to 189, which the monitor's timing carries at 4088x816. The saved rate is the
        // software cap, 240, not 189.
        DeviceSetting wide = manual_device("Tab", 5000, 1000, 300);
        cases.push_back({.name = "auto encoding without hardware caps the longer side and the rate",
                         .settings = with_devices({wide}),
                         .client = tablet("Tab", 5000, 1000, 300),
                         .desktop = desktop(DisplayBackend::Wlroots, false),
                         .display_name = "Tab",
                         .width = 4088, .height = 816, .fps = 189, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', loading stored manual preference: 5000x1000 @ 300Hz",
                                      "Capping wlroots software-encoded session from 5000x1000 @ 300Hz to 4088x816 @ 240Hz for reliable "
                                      "real-time streaming.",
                                      "The virtual monitor carries 4088x816 at 189 Hz at most; the session runs at 189 FPS instead of 240."},
                         .check_saved = [](const Config& saved) { EXPECT_EQ(saved.fps, 240u); }});
        // Not capped for software, but no wider than the monitor advertises, at the rate its
        // timing carries at that size.
        cases.push_back({.name = "auto encoding with hardware is limited only by the monitor",
                         .settings = with_devices({wide}),
                         .client = tablet("Tab", 5000, 1000, 300),
                         .desktop = desktop(DisplayBackend::Wlroots, true),
                         .display_name = "Tab",
                         .width = 4088, .height = 1000, .fps = 155, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', loading stored manual preference: 5000x1000 @ 300Hz",
                                      "Limiting session size from 5000x1000 to 4095x1000: the virtual monitor is at most 4095x4095 pixels.",
                                      "Adjusted virtual display size from 4095x1000 to 4088x1000 for scale 1.000 so Plasma/KWin gets integer "
                                      "logical geometry.",
                                      "The virtual monitor carries 4088x1000 at 155 Hz at most; the session runs at 155 FPS instead of 300."},
                         .check_saved = [](const Config& saved) {
                             EXPECT_EQ(saved.client_width, 4088u);
                             EXPECT_EQ(saved.fps, 300u);  // the preference is kept
                         }});
    }
    {
        // A stored device of another model, plus global choices that a new entry should inherit.
        Config settings = with_devices({manual_device("Other", 1920, 1080, 60)});
        settings.display_mode = "mirror";
        settings.display_placement = " Right ";
        settings.bitrate = 12000000;
        settings.encoder_preset = 3;
        settings.latency_threshold_ms = 40;
        settings.video_codec = "hevc";
        cases.push_back({.name = "unrecognized device gets the auto profile and a complete entry",
                         .settings = settings,
                         .client = tablet("Pixel Tablet", 2560, 1600, 120),
                         .desktop = desktop(),
                         .display_name = "Pixel Tablet",
                         .width = 2560, .height = 1600, .fps = 120, .scale = 1.0f,
                         .messages = {"Unrecognized device 'Pixel Tablet', applying auto default resolution: 2560x1600 @ 120Hz"},
                         .check_saved = [](const Config& saved) {
                             // The new entry takes the global mode, bitrate, preset and latency,
                             // and the placement trimmed and lowercased from " Right " to "right".
                             // It also takes the client's ip and the current time, but its codec
                             // and encoder mode start at auto. It is appended after the existing
                             // entry.
                             DeviceSetting expected;
                             expected.model = "Pixel Tablet";
                             expected.ip = "192.168.1.30";
                             expected.width = 2560;
                             expected.height = 1600;
                             expected.fps = 120;
                             expected.latency_threshold_ms = 40;
                             expected.display_scale = 1.0f;
                             expected.display_mode = "mirror";
                             expected.display_placement = "right";
                             expected.bitrate = 12000000;
                             expected.max_width = 2560;
                             expected.max_height = 1600;
                             expected.max_fps = 120;
                             expected.quality_warning = false;
                             expected.auto_display_profile = true;
                             expected.encoder_preset = 3;
                             expected.video_codec = "auto";
                             expected.encoder_mode = "auto";
                             expected.last_used = kNow;  // stamped as used by this connection
                             ASSERT_EQ(saved.devices.size(), 2u);
                             EXPECT_EQ(saved.devices[1], expected);
                             EXPECT_EQ(saved.client_width, 2560u);
                             EXPECT_EQ(saved.client_height, 1600u);
                             EXPECT_EQ(saved.fps, 120u);
                             EXPECT_EQ(saved.client_ip, "192.168.1.30");
                             EXPECT_EQ(saved.active_device_model, "Pixel Tablet");
                             EXPECT_EQ(saved.video_codec, "hevc");  // the global choice stays
                         }});
    }
    {
        // An auto-profile entry whose per-device stream choices differ from the defaults. The
        // derivation copies them into the global settings and lowercases the placement.
        DeviceSetting known = manual_device("Tab", 1920, 1200, 60);
        known.auto_display_profile = true;
        known.bitrate = 5000000;
        known.encoder_preset = 7;
        known.latency_threshold_ms = 60;
        known.display_placement = "ABOVE";
        known.video_codec = "hevc";
        known.encoder_mode = "hardware";
        // The auto profile follows the client's new maximum of 2560x1600 at 90 instead of the
        // stored 1920x1200 at 60, and the stored max_* and ip are updated. Because encoder_mode is
        // hardware there is no software cap, even though this probe would answer false.
        cases.push_back({.name = "recognized auto device follows its new capability",
                         .settings = with_devices({known}),
                         .client = tablet("Tab", 2560, 1600, 90),
                         .desktop = desktop(DisplayBackend::KdeKwin, false),
                         .display_name = "Tab",
                         .width = 2560, .height = 1600, .fps = 90, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', applying auto display profile: 2560x1600 @ 90Hz"},
                         .check_saved = [](const Config& saved) {
                             const auto& device = device_in(saved, "Tab");
                             EXPECT_EQ(device.width, 2560u);
                             EXPECT_EQ(device.max_width, 2560u);
                             EXPECT_EQ(device.max_fps, 90u);
                             EXPECT_EQ(device.ip, "192.168.1.30");
                             EXPECT_EQ(saved.bitrate, 5000000u);
                             EXPECT_EQ(saved.encoder_preset, 7);
                             EXPECT_EQ(saved.latency_threshold_ms, 60u);
                             EXPECT_EQ(saved.display_placement, "above");
                             EXPECT_EQ(saved.video_codec, "hevc");
                             EXPECT_EQ(saved.encoder_mode, "hardware");
                         }});
        // with_devices copied known when the previous case was built, so these edits affect only
        // the case below. With quality_warning set, the derivation chooses 1920x1200 at 30 even
        // though the client offers 2560x1600 at 120.
        known.quality_warning = true;
        known.encoder_mode = "auto";
        cases.push_back({.name = "recognized congested device gets the reduced profile",
                         .settings = with_devices({known}),
                         .client = tablet("Tab", 2560, 1600, 120),
                         .desktop = desktop(),
                         .display_name = "Tab",
                         .width = 1920, .height = 1200, .fps = 30, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', applying auto display profile: 1920x1200 @ 30Hz"}});
    }
    {
        // An entry that never decided between manual and automatic. Its stored size equals what
        // the client offers, so it is loaded as manual, and the flag is saved unchanged as nullopt
        // rather than written as false.
        DeviceSetting null_preference = manual_device("Tab", 2560, 1600, 120);
        null_preference.auto_display_profile = std::nullopt;
        cases.push_back({.name = "undecided preference equal to the profile stays manual",
                         .settings = with_devices({null_preference}),
                         .client = tablet("Tab", 2560, 1600, 120),
                         .desktop = desktop(),
                         .display_name = "Tab",
                         .width = 2560, .height = 1600, .fps = 120, .scale = 1.0f,
                         .messages = {"Recognized device 'Tab', loading stored manual preference: 2560x1600 @ 120Hz"},
                         .check_saved = [](const Config& saved) {
                             EXPECT_EQ(device_in(saved, "Tab").auto_display_profile, std::nullopt);
                         }});
    }
    // 1366 / 1.5 is not whole, while 1344 / 1.5 = 896 and 768 / 1.5 = 512 are. So 1344x768 is used
    // and saved in both the global size and the entry.
    cases.push_back({.name = "fractional scale rounds the size and stores it",
                     .settings = with_devices({manual_device("Tab", 1366, 768, 60, 1.5f)}),
                     .client = tablet("Tab", 1366, 768, 60),
                     .desktop = desktop(),
                     .display_name = "Tab",
                     .width = 1344, .height = 768, .fps = 60, .scale = 1.5f,
                     .messages = {"Recognized device 'Tab', loading stored manual preference: 1366x768 @ 60Hz",
                                  "Adjusted virtual display size from 1366x768 to 1344x768 for scale 1.500 so Plasma/KWin gets integer "
                                  "logical geometry."},
                     .check_saved = [](const Config& saved) {
                         EXPECT_EQ(saved.client_width, 1344u);
                         EXPECT_EQ(device_in(saved, "Tab").width, 1344u);
                     }});
    return cases;
}

// Each case gets its own LogCapture, so messages holds only that derivation's lines. Every
// derivation must also record the client's ip and make its display name the active model.
TEST(SessionDerivation, CasesTable) {
    for (const auto& c : derivation_cases()) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const SessionParameters out = derive_session_parameters(c.settings, c.client, c.desktop, kNow);
        EXPECT_EQ(out.display_name, c.display_name);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.fps, c.fps);
        EXPECT_FLOAT_EQ(out.scale, c.scale);
        EXPECT_EQ(logs.messages(), c.messages);
        EXPECT_EQ(out.settings.client_ip, c.client.client_wifi_ip);
        EXPECT_EQ(out.settings.active_device_model, c.display_name);
        c.check_saved(out.settings);
    }
}

// A second connection of the same client finds what the first one saved and logs no change.
TEST(SessionDerivation, SecondConnectionReusesTheSavedEntry) {
    // The first derivation starts from an empty Config and creates the auto-profile entry. Both
    // runs use kNow, so the re-stamped last_used equals the first one and the device lists compare
    // equal.
    const auto client = tablet("Pixel Tablet", 2560, 1600, 120);
    const SessionParameters first = derive_session_parameters(Config{}, client, desktop(), kNow);
    LogCapture logs;
    const SessionParameters second = derive_session_parameters(first.settings, client, desktop(), kNow);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"Recognized device 'Pixel Tablet', applying auto display profile: 2560x1600 @ 120Hz"}));
    EXPECT_EQ(second.settings.devices, first.settings.devices);
    EXPECT_EQ(second.width, first.width);
}

TEST(SessionDerivation, HardwareProbeIsAskedOnlyInAutoMode) {
    // "sw" counts as software, like "software". Only auto consults the probe, exactly once, and
    // with the probe answering true it is not software. "hardware" never asks.
    for (const char* mode : {"software", "sw", "hardware", "auto"}) {
        SCOPED_TRACE(mode);
        DeviceSetting device = manual_device("Tab", 1920, 1080, 60);
        device.encoder_mode = mode;
        int asked = 0;
        SessionDesktop probing{.hardware_encoder_available = [&asked] {
            ++asked;
            return true;
        }};
        const auto out = derive_session_parameters(with_devices({device}), tablet("Tab", 1920, 1080, 60), probing, kNow);
        EXPECT_EQ(asked, std::string(mode) == "auto" ? 1 : 0);
        EXPECT_EQ(out.software_encoding, std::string(mode) == "software" || std::string(mode) == "sw");
    }
}

TEST(SessionDerivation, X11TestFollowsSessionTypeAndWaylandDisplay) {
    struct Case {
        std::string session_type, wayland_display;
        bool expected;
    };
    // An x11 session type wins over a set Wayland display. For an unknown type the answer follows
    // the display, and a display of only spaces counts as unset. tty without a display is treated
    // as X11 too.
    for (const auto& c : std::vector<Case>{{"x11", "wayland-0", true},
                                           {"wayland", "", false},
                                           {"unknown", "  ", true},
                                           {"unknown", "wayland-1", false},
                                           {"tty", "", true}}) {
        session::UserContext context;
        context.session_type = c.session_type;
        context.wayland_display = c.wayland_display;
        EXPECT_EQ(uses_x11_physical_scaling(context), c.expected) << c.session_type << " '" << c.wayland_display << "'";
    }
}

// Sizes from the peer or the settings never become a session larger than the virtual monitor can
// advertise (4095 a side, then the size quantum), on the hardware path as on the software one;
// the rate follows what the monitor's timing carries at that size.
TEST(SessionDerivation, OversizedRequestsAndPreferencesAreLimitedToTheLargestMonitor) {
    struct Case {
        std::string name;
        Config settings;
        ClientCapabilities client;
        bool hardware;
        std::uint32_t width, height, fps;
    };
    std::vector<Case> cases;
    // The handshake size is clamped to 4095 and then to 4088 on each side.
    cases.push_back({"65536 x 65536 handshake, hardware encoder", Config{}, tablet("Huge", 65536, 65536, 60), true, 4088, 4088, 38});
    // The 4294967295 width is clamped like any other, the height of 1 is raised to 8, and 60 Hz
    // fits at that size.
    cases.push_back({"4294967295 x 1 handshake, hardware encoder", Config{}, tablet("Thin", 4294967295u, 1, 60), true, 4088, 8, 60});
    // 4088 x 4088 at reduced blanking (4168 x 4102 in all) fits the pixel clock up to 38 Hz.
    cases.push_back({"stored 65536 x 65536 preference, hardware encoder", with_devices({manual_device("Tab", 65536, 65536, 60)}),
                     tablet("Tab", 65536, 65536, 60), true, 4088, 4088, 38});
    cases.push_back({"stored 20000 x 4000 preference, hardware encoder", with_devices({manual_device("Tab", 20000, 4000, 30)}),
                     tablet("Tab", 20000, 4000, 30), true, 4088, 4000, 30});
    // Without hardware, the software cap first brings 65536 square down to 2880 square, small
    // enough that the monitor limit logs nothing.
    cases.push_back({"stored 65536 x 65536 preference, software encoder", with_devices({manual_device("Tab", 65536, 65536, 60)}),
                     tablet("Tab", 65536, 65536, 60), false, 2880, 2880, 60});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const SessionParameters out = derive_session_parameters(c.settings, c.client, desktop(DisplayBackend::KdeKwin, c.hardware), kNow);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.fps, c.fps);
        // The session never runs faster than the refresh rate the virtual monitor would advertise
        // at that size.
        EXPECT_EQ(out.fps, evdi_manager::advertised_refresh_hz(out.width, out.height, out.fps));
        // At 4 bytes per pixel the frame size must be representable, which frame_byte_count
        // reports by returning a value.
        EXPECT_TRUE(geometry::frame_byte_count(out.width, out.height, 4).has_value());
        // Only the hardware path reaches the monitor limit with an oversized request; on the
        // software path the cap has already shrunk it.
        EXPECT_EQ(logs.count_containing("Limiting session size from "), c.hardware ? 1 : 0);
        // What is saved is what a reconnection starts from: bounded as well.
        EXPECT_LE(out.settings.client_width, geometry::kMaxAdvertisedSide);
        EXPECT_LE(out.settings.client_height, geometry::kMaxAdvertisedSide);
    }
}

// The live check computes the size as the derivation does, so a clamped session is not
// reconnected by an unrelated change.
TEST(SessionDerivation, LiveCheckAgreesWithTheLimitedSize) {
    // The client reports 65536 square, so the derived session is clamped. active and stream
    // describe the session as it was started.
    const auto client = tablet("Tab", 65536, 65536, 60);
    const SessionParameters out =
        derive_session_parameters(with_devices({manual_device("Tab", 65536, 65536, 60)}), client, desktop(), kNow);
    ActiveParameters active{geometry::DisplaySize{out.width, out.height}, out.fps, out.scale};
    ActiveStreamSettings stream = stream_settings_at_start(out.settings, client.model);
    // Only the entry's bitrate changes. It is pushed to the running stream without a reconnect,
    // which holds only if the live check arrives at the same clamped size.
    Config changed = out.settings;
    changed.devices[0].bitrate = 4'000'000;
    const LiveSettingsDecision decision = check_live_settings(changed, client.model, false, active, stream);
    EXPECT_FALSE(decision.reconnect);
    EXPECT_TRUE(decision.push_bitrate_preset);
}

// Every connection stamps its entry; a new device beyond 64 pushes out the one unused longest.
TEST(SessionDerivation, RemembersAtMost64DevicesDroppingTheLongestUnused) {
    Config settings;
    // Fills the store to kMaxRememberedDevices. 7 shares no factor with 64, so (i * 7) % 64 gives
    // each device a distinct offset from 0 to 63 above kNow - 1000, and i = 0 gets offset 0.
    for (std::uint64_t i = 0; i < config::kMaxRememberedDevices; ++i) {
        DeviceSetting device = manual_device("Tab " + std::to_string(i), 1920, 1080, 60);
        device.last_used = kNow - 1000 + (i * 7) % 64;  // "Tab 0" is the oldest
        settings.devices.push_back(device);
    }
    settings.devices[5].last_used.reset();  // never stamped: older than all of them

    // A newcomer at the limit evicts exactly one entry, the unstamped "Tab 5", and is appended
    // with the stamp kNow.
    const SessionParameters first = derive_session_parameters(settings, tablet("Newcomer", 2560, 1600, 60), desktop(), kNow);
    ASSERT_EQ(first.settings.devices.size(), config::kMaxRememberedDevices);
    EXPECT_EQ(config::find_device(first.settings, "Tab 5"), nullptr);
    EXPECT_NE(config::find_device(first.settings, "Tab 0"), nullptr);
    EXPECT_EQ(first.settings.devices.back().model, "Newcomer");
    EXPECT_EQ(first.settings.devices.back().last_used, std::optional<std::uint64_t>(kNow));

    // A returning device is stamped again and so outlives the next newcomer.
    const SessionParameters second = derive_session_parameters(first.settings, tablet("Tab 0", 1920, 1080, 60), desktop(), kNow + 1);
    EXPECT_EQ(config::find_device(second.settings, "Tab 0")->last_used, std::optional<std::uint64_t>(kNow + 1));
    const SessionParameters third = derive_session_parameters(second.settings, tablet("Another", 1920, 1080, 60), desktop(), kNow + 2);
    ASSERT_EQ(third.settings.devices.size(), config::kMaxRememberedDevices);
    EXPECT_NE(config::find_device(third.settings, "Tab 0"), nullptr);
    EXPECT_EQ(config::find_device(third.settings, "Tab 55"), nullptr);  // the next oldest: 55 * 7 % 64 == 1
}

class PrepareSession : public ::testing::Test {
protected:
    // IS_MIRROR_MODE is a global set by prepare_session_parameters. Resetting it on both sides
    // keeps one test's value out of the next.
    void SetUp() override { touch_mapping::IS_MIRROR_MODE = false; }
    void TearDown() override { touch_mapping::IS_MIRROR_MODE = false; }
    // Writes the file that prepare_session_parameters will load. A failed serialisation stops the
    // test before anything is written.
    void write_settings(const Config& settings) {
        auto text = config::serialize_config(settings);
        ASSERT_TRUE(text.has_value());
        testing::write_file(config_file, *text);
    }

    TempDir dir;
    // A settings path inside the temporary directory whose folders do not exist yet.
    std::filesystem::path config_file = dir.path() / ".config/lumenfold/config.json";
};

TEST_F(PrepareSession, LoadsDerivesAndSaves) {
    // Mirror mode is set both globally and on the entry. After preparation the global flag is on
    // and the file holds exactly the returned settings.
    Config settings = with_devices({manual_device("Tab", 2560, 1600, 120)});
    settings.display_mode = "mirror";
    settings.devices[0].display_mode = "mirror";
    write_settings(settings);

    const SessionParameters out = prepare_session_parameters(tablet("Tab", 2560, 1600, 120), desktop(), config_file);
    EXPECT_TRUE(touch_mapping::IS_MIRROR_MODE);
    EXPECT_EQ(out.width, 2560u);
    EXPECT_EQ(config::load_config_from(config_file), out.settings);
    EXPECT_EQ(config::load_config_from(config_file).client_ip, "192.168.1.30");
}

TEST_F(PrepareSession, MissingFileStartsFromDefaultsAndCreatesIt) {
    // Set beforehand to show that preparation from defaults also clears the flag.
    touch_mapping::IS_MIRROR_MODE = true;
    const SessionParameters out = prepare_session_parameters(tablet("Tab", 1920, 1200, 60), desktop(), config_file);
    EXPECT_FALSE(touch_mapping::IS_MIRROR_MODE);
    ASSERT_TRUE(std::filesystem::exists(config_file));
    const Config saved = config::load_config_from(config_file);
    ASSERT_EQ(saved.devices.size(), 1u);
    EXPECT_EQ(saved.devices[0].model, "Tab");
    EXPECT_EQ(out.settings, saved);
}

TEST_F(PrepareSession, FailedSaveIsLoggedAndTheValuesAreUsed) {
    // A plain file sits where the settings folder would go, so the save cannot create it. The
    // derived size is still returned, and one failure line is logged.
    testing::write_file(dir.path() / "not-a-folder", "x");
    LogCapture logs;
    const auto out = prepare_session_parameters(tablet("Tab", 1920, 1200, 60), desktop(), dir.path() / "not-a-folder/config.json");
    EXPECT_EQ(out.width, 1920u);
    EXPECT_EQ(out.height, 1200u);
    EXPECT_EQ(logs.count_containing("Failed to save config: "), 1);
}

TEST_F(PrepareSession, WarnsAClientWithoutCodecNegotiationAboutH264) {
    const std::string warning = "Client does not support codec negotiation. Forcing HEVC to maintain compatibility with older clients.";
    struct Case {
        std::string codec, mode;
        bool hardware, negotiates, warns;
    };
    // The rows warn for a non-negotiating client when the codec is h264, when it is auto with mode
    // software or sw, or when it is auto in auto mode with no hardware. They stay quiet for auto
    // mode with hardware, for hevc, and for a client that negotiates.
    for (const auto& c : std::vector<Case>{{"h264", "hardware", true, false, true},
                                           {"auto", "software", true, false, true},
                                           {"auto", "sw", true, false, true},
                                           {"auto", "auto", false, false, true},
                                           {"auto", "auto", true, false, false},
                                           {"hevc", "software", false, false, false},
                                           {"h264", "auto", false, true, false}}) {
        SCOPED_TRACE(c.codec + "/" + c.mode);
        Config settings;
        settings.video_codec = c.codec;
        settings.encoder_mode = c.mode;
        write_settings(settings);
        int asked = 0;
        SessionDesktop probing{.hardware_encoder_available = [&asked, hardware = c.hardware] {
            ++asked;
            return hardware;
        }};
        auto client = tablet("Tab", 1920, 1200, 60);
        client.codec_negotiation = c.negotiates;
        LogCapture logs;
        prepare_session_parameters(client, probing, config_file);
        EXPECT_EQ(logs.contains(warning), c.warns);
        // The warning check and the software cap share one probe.
        EXPECT_LE(asked, 1);
    }
}

}  // namespace
}  // namespace lumenfold::transport::wifi
