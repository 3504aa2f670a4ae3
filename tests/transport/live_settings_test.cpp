/*
 * Tests how the Wi-Fi daemon reacts when the settings file changes while a client streams.
 * start_streaming derives session parameters for a config and desktop, then records the active
 * size, fps and scale and the stream settings in force. check_live_settings compares an edited
 * config with those records and decides whether to reconnect, push a new bitrate and preset into
 * the encoder, or reconfigure the display; it logs one message per action and updates the records
 * for what it applies. A table drives most cases, each checked a second time for no repeat;
 * SettingsFileWatch tests cover detecting modification times, and one test follows a change
 * through a real file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/session_parameters.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::transport::wifi {
namespace {

using config::Config;
using config::DeviceSetting;
using geometry::DisplaySize;
using session::DisplayBackend;
using testing::LogCapture;
using testing::TempDir;

// The three messages check_live_settings logs, one per action; the table expects them in the order
// reconnect, bitrate, display.
const std::string kReconnect = "Resolution/FPS/Codec/EncoderMode changed via config. Reconnecting client to apply changes.";
const std::string kBitrate = "Bitrate/Quality changed via config. Applying dynamically...";
const std::string kDisplay = "Display scale/placement/mode changed via config. Applying dynamically...";

// Builds a config whose single entry, model Tab, uses its own size as the maximum the client
// reports, so the client's capability never limits the size below the entry's.
Config with_device(std::uint32_t width, std::uint32_t height, float scale = 1.0f, std::string encoder_mode = "auto") {
    DeviceSetting device;
    device.model = "Tab";
    device.ip = "192.168.1.30";
    device.width = width;
    device.height = height;
    device.fps = 120;
    device.display_scale = scale;
    device.max_width = width;
    device.max_height = height;
    device.max_fps = 120;
    device.auto_display_profile = false;
    device.encoder_mode = std::move(encoder_mode);
    Config settings;
    settings.devices = {device};
    return settings;
}

// Shared client identity; its model matches the entry built by with_device.
const ClientCapabilities kClient{.model = "Tab", .client_wifi_ip = "192.168.1.30", .max_width = 2560, .max_height = 1600, .max_fps = 120,
                                 .codec_negotiation = true};

// What the server holds while the client streams: the derivation's result and what it recorded.
struct Streaming {
    SessionParameters params;
    // What the server records about the live output when streaming starts: size, fps and scale.
    ActiveParameters active;
    ActiveStreamSettings stream;
};

// The client reports the capability its entry remembers (a smaller one would be a foldable's
// outer screen).
Streaming start_streaming(const Config& settings, const SessionDesktop& desktop) {
    // A copy of kClient with the entry's maxima, so the derivation sees a client that matches the
    // entry.
    ClientCapabilities client = kClient;
    client.max_width = settings.devices.at(0).max_width;
    client.max_height = settings.devices.at(0).max_height;
    Streaming streaming{derive_session_parameters(settings, client, desktop, 1'760'000'000), {}, {}};
    const auto& p = streaming.params;
    streaming.active = {.size = DisplaySize{p.width, p.height}, .fps = p.fps, .scale = p.scale};
    // Stream settings come from the derived settings, not the input config, so edits are compared
    // against what the derivation produced.
    streaming.stream = stream_settings_at_start(p.settings, kClient.model);
    return streaming;
}

// The first device is the client's entry in every config built with with_device.
DeviceSetting& entry(Config& settings) { return settings.devices.at(0); }

struct LiveCase {
    std::string name;
    // By default a 2560 x 1600 entry on KDE with a hardware encoder.
    Config settings = with_device(2560, 1600);
    SessionDesktop desktop{.backend = DisplayBackend::KdeKwin, .hardware_encoder_available = [] { return true; }};
    std::function<void(Config&)> edit;  // what the user changes in the file while streaming
    bool reconnect = false;
    // The bitrate and encoder preset expected to be pushed; a preset-only change still pushes the
    // current bitrate, 8000000 in that case.
    std::optional<std::pair<std::uint32_t, std::uint8_t>> pushed;
    // The display size the decision must carry when the output is reconfigured.
    std::optional<DisplaySize> reconfigured;
};

std::vector<LiveCase> live_cases() {
    const SessionDesktop x11{.backend = DisplayBackend::X11, .x11_physical_scaling = true, .hardware_encoder_available = [] { return true; }};
    const SessionDesktop no_hardware{.backend = DisplayBackend::Wlroots, .hardware_encoder_available = [] { return false; }};
    // Most edits set both the global and the entry field, so the outcome does not depend on which
    // wins; one case changes only globals to show the entry wins.
    return {
        {.name = "file saved again unchanged", .edit = [](Config&) {}},
        {.name = "bitrate only is pushed into the encoder",
         .edit = [](Config& s) { s.bitrate = entry(s).bitrate = 20000000; },
         .pushed = std::pair<std::uint32_t, std::uint8_t>{20000000, 1}},
        {.name = "quality preset only is pushed into the encoder",
         .edit = [](Config& s) { s.encoder_preset = entry(s).encoder_preset = 9; },
         .pushed = std::pair<std::uint32_t, std::uint8_t>{8000000, 9}},
        {.name = "refresh rate reconnects", .edit = [](Config& s) { s.fps = entry(s).fps = 60; }, .reconnect = true},
        {.name = "resolution reconnects",
         .edit = [](Config& s) {
             // The globals hold client_width and client_height, the entry width and height.
             s.client_width = entry(s).width = 1920;
             s.client_height = entry(s).height = 1200;
         },
         .reconnect = true},
        {.name = "codec reconnects", .edit = [](Config& s) { s.video_codec = entry(s).video_codec = "hevc"; }, .reconnect = true},
        {.name = "encoder mode reconnects", .edit = [](Config& s) { s.encoder_mode = entry(s).encoder_mode = "hardware"; }, .reconnect = true},
        {.name = "refresh rate and bitrate together reconnect without pushing",
         .edit = [](Config& s) {
             // Once a reconnect is due, the changed bitrate is not pushed as well, so only the
             // reconnect message is logged.
             s.fps = entry(s).fps = 60;
             s.bitrate = entry(s).bitrate = 1000000;
         },
         .reconnect = true},
        {.name = "scale that keeps the size reconfigures the output",
         .edit = [](Config& s) { s.display_scale = entry(s).display_scale = 1.25f; },
         .reconfigured = DisplaySize{2560, 1600}},
        {.name = "scale that changes the rounded size reconnects",
         .edit = [](Config& s) { s.display_scale = entry(s).display_scale = 1.5f; },
         .reconnect = true},
        {.name = "placement reconfigures the output",
         .edit = [](Config& s) { s.display_placement = entry(s).display_placement = "right"; },
         .reconfigured = DisplaySize{2560, 1600}},
        {.name = "bitrate and mode together push and reconfigure",
         .edit = [](Config& s) {
             // A bitrate push and a display reconfigure are independent and both happen; mode is a
             // display change.
             s.bitrate = entry(s).bitrate = 4000000;
             s.display_mode = entry(s).display_mode = "mirror";
         },
         .pushed = std::pair<std::uint32_t, std::uint8_t>{4000000, 1},
         .reconfigured = DisplaySize{2560, 1600}},
        {.name = "the client's entry wins over changed globals",
         .edit = [](Config& s) {
             // None of these globals reach a client with its own entry, so no action and no
             // message are expected.
             s.client_width = 800;
             s.fps = 30;
             s.bitrate = 1;
             s.display_scale = 3.0f;
             s.display_placement = "below";
             s.video_codec = "h264";
             s.encoder_mode = "software";
         }},
        {.name = "X11: an unrelated change keeps the physically scaled session",
         .settings = with_device(2560, 1600, 2.0f),
         .desktop = x11,
         .edit = [](Config& s) { s.latency_threshold_ms = entry(s).latency_threshold_ms = 90; }},
        {.name = "X11: placement reconfigures at the physical size",
         .settings = with_device(2560, 1600, 2.0f),
         .desktop = x11,
         .edit = [](Config& s) { s.display_placement = entry(s).display_placement = "above"; },
         .reconfigured = DisplaySize{1280, 800}},
        {.name = "software cap: an unrelated change keeps the capped session",
         .settings = with_device(7680, 4320, 1.0f, "software"),
         .edit = [](Config& s) { s.bitrate = entry(s).bitrate = 3000000; },
         .pushed = std::pair<std::uint32_t, std::uint8_t>{3000000, 1}},
        {.name = "software cap without hardware: an unrelated change keeps the capped session",
         .settings = with_device(5000, 1000),
         .desktop = no_hardware,
         .edit = [](Config& s) { s.display_placement = entry(s).display_placement = "below"; },
         .reconfigured = DisplaySize{4088, 816}},
        {.name = "software cap: a new size that caps differently reconnects",
         .settings = with_device(5000, 1000),
         .desktop = no_hardware,
         .edit = [](Config& s) { s.client_width = entry(s).width = 6000; },
         .reconnect = true},
    };
}

// Scale 2.0 with X11 physical scaling halves the session, 2560 x 1600 to 1280 x 800, which is why
// placement there reconfigures at 1280 x 800; in the software-cap cases, 5000 x 1000 is derived as
// 4088 x 816 at start.
TEST(LiveSettings, CasesTable) {
    for (const auto& c : live_cases()) {
        SCOPED_TRACE(c.name);
        Streaming streaming = start_streaming(c.settings, c.desktop);
        // The edit starts from the derived settings, so the empty edit leaves nothing to detect.
        Config edited = streaming.params.settings;
        c.edit(edited);
        // Snapshots taken before the check, which may update streaming.active and streaming.stream
        // in place.
        const ActiveParameters active_before = streaming.active;
        const ActiveStreamSettings stream_before = streaming.stream;

        // Opened only now, so only the check's own messages are compared.
        LogCapture logs;
        // The X11 flag passed on is the desktop's physical scaling, not its backend.
        const bool x11 = c.desktop.x11_physical_scaling;
        const auto decision = check_live_settings(edited, kClient.model, x11, streaming.active, streaming.stream,
                                                  streaming.params.software_encoding);

        std::vector<std::string> expected_messages;
        if (c.reconnect) expected_messages.push_back(kReconnect);
        if (c.pushed) expected_messages.push_back(kBitrate);
        if (c.reconfigured) expected_messages.push_back(kDisplay);
        EXPECT_EQ(logs.messages(), expected_messages);

        EXPECT_EQ(decision.reconnect, c.reconnect);
        EXPECT_EQ(decision.push_bitrate_preset, c.pushed.has_value());
        EXPECT_EQ(decision.reconfigure_display, c.reconfigured.has_value());
        if (c.reconnect) {
            // Left for the caller, which clears them with the session.
            EXPECT_EQ(streaming.active.size, active_before.size);
            EXPECT_EQ(streaming.stream.bitrate, stream_before.bitrate);
        }
        // A push records the new bitrate and preset, so the repeat check below sees them as
        // current.
        if (c.pushed) {
            EXPECT_EQ(decision.bitrate, c.pushed->first);
            EXPECT_EQ(decision.encoder_preset, c.pushed->second);
            EXPECT_EQ(streaming.stream.bitrate, c.pushed->first);
            EXPECT_EQ(streaming.stream.encoder_preset, c.pushed->second);
        }
        // A reconfigure records the placement, mode and scale taken from the client's entry.
        if (c.reconfigured) {
            EXPECT_EQ(decision.display_size, *c.reconfigured);
            EXPECT_EQ(streaming.stream.display_placement, entry(edited).display_placement);
            EXPECT_EQ(streaming.stream.display_mode, entry(edited).display_mode);
            EXPECT_EQ(streaming.active.scale, entry(edited).display_scale);
        }
        // Applied once: the same file checked again changes nothing.
        if (!c.reconnect) {
            LogCapture again;
            const auto repeat = check_live_settings(edited, kClient.model, x11, streaming.active, streaming.stream,
                                                    streaming.params.software_encoding);
            EXPECT_FALSE(repeat.reconnect || repeat.push_bitrate_preset || repeat.reconfigure_display);
            EXPECT_TRUE(again.messages().empty());
        }
    }
}

// With the records cleared, even an unchanged config asks for a reconnect; the software-encoding
// argument is left to its default.
TEST(LiveSettings, NothingRecordedMeansReconnect) {
    Streaming streaming = start_streaming(with_device(2560, 1600), {.hardware_encoder_available = [] { return true; }});
    streaming.active.clear();
    EXPECT_TRUE(check_live_settings(streaming.params.settings, kClient.model, false, streaming.active, streaming.stream).reconnect);
}

// A model without an entry is judged by the globals: fps 60 against 60 recorded is no change, fps
// 30 reconnects.
TEST(LiveSettings, GlobalsApplyToAClientWithoutEntry) {
    Config settings;
    settings.client_width = 1920;
    settings.client_height = 1080;
    settings.fps = 60;
    ActiveParameters active{.size = DisplaySize{1920, 1080}, .fps = 60, .scale = 1.0f};
    ActiveStreamSettings stream = stream_settings_at_start(settings, "Unknown");
    EXPECT_FALSE(check_live_settings(settings, "Unknown", false, active, stream).reconnect);
    settings.fps = 30;
    EXPECT_TRUE(check_live_settings(settings, "Unknown", false, active, stream).reconnect);
}

// check_live_settings also sets the process-wide IS_MIRROR_MODE from the global display_mode, in
// both directions, so the flag is reset first.
TEST(LiveSettings, MirrorFlagFollowsTheGlobalMode) {
    touch_mapping::IS_MIRROR_MODE = false;
    Streaming streaming = start_streaming(with_device(2560, 1600), {.hardware_encoder_available = [] { return true; }});
    Config edited = streaming.params.settings;
    edited.display_mode = "mirror";
    check_live_settings(edited, kClient.model, false, streaming.active, streaming.stream);
    EXPECT_TRUE(touch_mapping::IS_MIRROR_MODE);
    edited.display_mode = "extend";
    check_live_settings(edited, kClient.model, false, streaming.active, streaming.stream);
    EXPECT_FALSE(touch_mapping::IS_MIRROR_MODE);
}

TEST(StreamSettingsAtStart, CodecAndModeComeFromTheClientsEntry) {
    Config settings = with_device(2560, 1600);
    settings.bitrate = 7000000;
    settings.encoder_preset = 4;
    settings.display_placement = "right";
    settings.display_mode = "mirror";
    settings.video_codec = "h264";
    settings.encoder_mode = "software";
    entry(settings).video_codec = "hevc";
    entry(settings).encoder_mode = "hardware";
    // The entry's bitrate of 1 is ignored: bitrate, preset, placement and mode come from the
    // globals, while codec and encoder mode come from the entry.
    entry(settings).bitrate = 1;

    const auto stream = stream_settings_at_start(settings, "Tab");
    EXPECT_EQ(stream.bitrate, 7000000u);
    EXPECT_EQ(stream.encoder_preset, 4);
    EXPECT_EQ(stream.display_placement, "right");
    EXPECT_EQ(stream.display_mode, "mirror");
    EXPECT_EQ(stream.video_codec, "hevc");
    EXPECT_EQ(stream.encoder_mode, "hardware");

    // A model without an entry falls back to the global codec and encoder mode.
    const auto other = stream_settings_at_start(settings, "Other");
    EXPECT_EQ(other.video_codec, "h264");
    EXPECT_EQ(other.encoder_mode, "software");
}

// Moves the file's modification time on by `later`, so the watch sees a new time without waiting
// for the clock.
void touch(const std::filesystem::path& file, std::chrono::seconds later) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + later);
}

TEST(SettingsFileWatch, ReportsEachNewModificationTimeOnce) {
    TempDir dir;
    SettingsFileWatch watch(dir.path() / "config.json");
    watch.remember_current();
    EXPECT_FALSE(watch.changed());  // no file yet: an unreadable time is no change

    testing::write_file(watch.file(), "{}");
    // The first write is a change because no time was remembered; each new time is reported once.
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());

    touch(watch.file(), std::chrono::seconds(1));
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());

    touch(watch.file(), std::chrono::seconds(1));
    watch.remember_current();  // a new stream starts with the file as it is
    EXPECT_FALSE(watch.changed());

    // A removed file has no readable time, which is not reported as a change.
    std::filesystem::remove(watch.file());
    EXPECT_FALSE(watch.changed());
}

// The road of a bitrate change on X11: connection, file edit, watch, check.
TEST(LiveSettings, X11BitrateChangeThroughTheFile) {
    TempDir dir;
    const auto file = dir.path() / "config.json";
    ASSERT_TRUE(config::save_config_to(with_device(2560, 1600, 2.0f), file).has_value());
    const SessionDesktop x11{.backend = DisplayBackend::X11, .x11_physical_scaling = true, .hardware_encoder_available = [] { return true; }};
    // Entry scale 2.0 with X11 physical scaling halves the size: 2560 x 1600 becomes 1280 x 800.
    const auto params = prepare_session_parameters(kClient, x11, file);
    ASSERT_EQ(params.width, 1280u);
    ASSERT_EQ(params.height, 800u);
    ActiveParameters active{.size = DisplaySize{params.width, params.height}, .fps = params.fps, .scale = params.scale};
    ActiveStreamSettings stream = stream_settings_at_start(params.settings, kClient.model);
    SettingsFileWatch watch(file);
    watch.remember_current();
    EXPECT_FALSE(watch.changed());

    Config edited = config::load_config_from(file);
    edited.bitrate = entry(edited).bitrate = 15000000;
    ASSERT_TRUE(config::save_config_to(edited, file).has_value());
    // The time is moved 2 s on so the save is seen as a new modification.
    touch(file, std::chrono::seconds(2));
    ASSERT_TRUE(watch.changed());
    const auto decision = check_live_settings(config::load_config_from(watch.file()), kClient.model, true, active, stream,
                                              params.software_encoding);
    // A bitrate-only change pushes without reconnecting or reconfiguring, even with the halved
    // size recorded.
    EXPECT_FALSE(decision.reconnect);
    EXPECT_TRUE(decision.push_bitrate_preset);
    EXPECT_EQ(decision.bitrate, 15000000u);
    EXPECT_FALSE(decision.reconfigure_display);
}

}  // namespace
}  // namespace lumenfold::transport::wifi
