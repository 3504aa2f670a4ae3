/*
 * Checks MonitorWatcher. On each check it reads the virtual output's size or the interface scale
 * from the desktop: xrandr on X11, kscreen-doctor on KDE, gsettings on GNOME. It compares that
 * reading with its own last values, available through values(), and writes any change back to the
 * settings file. The fixture saves a starting config of 1920 x 1080 at scale 1 with SM-X710
 * active. It wires WatcherSources to that file, to the backend_ and context_ fields, and to a save
 * counter that can be made to fail. Tests then check log lines, save counts, stored values and the
 * commands that ran.
 */
#include "daemon/monitor_watcher/monitor_watcher.h"

#include <unistd.h>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/blocking_pool.h"
#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::monitor_watcher {
namespace {

using lumenfold::testing::FakeTools;
using lumenfold::testing::LogCapture;
using lumenfold::testing::ScopedEnv;
using lumenfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using session::DisplayBackend;

// The size is taken from the DVI-I-1 connected line (2560x1600), not from the Screen line's
// current total of 4480 x 1600.
constexpr const char* kXrandrVirtualAt2560 =
    "Screen 0: minimum 320 x 200, current 4480 x 1600, maximum 16384 x 16384\n"
    "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 309mm x 174mm\n"
    "   1920x1080     60.00*+\n"
    "DVI-I-1 connected 2560x1600+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"
    "   2560x1600     60.00*+\n";

// eDP-1 is fixed at 1920x1080. DVI-I-1 gets the geometry passed in, as position then logical size,
// and the scale passed in.
std::string kscreen_with_virtual(const std::string& geometry, const std::string& scale = "1") {
    return "Output: 1 eDP-1 3f8a\n\tenabled\n\tconnected\n\tpriority 1\n\tGeometry: 0,0 1920x1080\n\tScale: 1\n"
           "Output: 2 DVI-I-1 77b1\n\tenabled\n\tconnected\n\tpriority 2\n\tGeometry: " +
           geometry + "\n\tScale: " + scale + "\n";
}

class MonitorWatcherTest : public ::testing::Test {
protected:
    MonitorWatcherTest() {
        config::Config config;
        config.client_width = 1920;
        config.client_height = 1080;
        config.display_scale = 1.0f;
        config.active_device_model = "SM-X710";
        // devices[1] is the active model, so tests expect writes there and expect devices[0] to be
        // left alone.
        config.devices = {device("SM-X200"), device("SM-X710")};
        EXPECT_TRUE(config::save_config_to(config, path()));
    }

    static config::DeviceSetting device(std::string model) {
        return {.model = std::move(model), .ip = "192.168.1.20", .width = 1920, .height = 1080};
    }

    std::filesystem::path path() const { return home_.path() / ".config/lumenfold/config.json"; }
    config::Config stored() const { return config::load_config_from(path()); }

    WatcherSources sources() {
        // The lambdas capture this, so they read the file, backend_ and context_ each time they
        // are called.
        return {.load_config = [this] { return config::load_config_from(path()); },
                .save_config =
                    [this](const config::Config& config) {
                        // saves_ counts every attempt, including failed ones.
                        ++saves_;
                        // When failing, the file is left unchanged and the watcher receives an
                        // error whose message is "disk full".
                        if (fail_saves_) return Result<void>(fail("disk full"));
                        return config::save_config_to(config, path());
                    },
                .display_backend = [this] { return backend_; },
                .user_context = [this] { return context_; }};
    }

    TempDir home_;
    FakeTools tools_;
    DisplayBackend backend_ = DisplayBackend::X11;
    session::UserContext context_{.username = "tester", .home = "/home/tester", .uid = ::geteuid(), .gid = ::getegid(),
                                  .runtime_dir = "/run/user/1000", .session_type = "x11"};
    int saves_ = 0;
    bool fail_saves_ = false;
};

TEST_F(MonitorWatcherTest, X11ResolutionChangeIsWrittenBackOnce) {
    tools_.add("xrandr", {.stdout_text = kXrandrVirtualAt2560});
    MonitorWatcher watcher(sources());
    LogCapture logs;
    watcher.check();
    // The reading equals the watcher's own values after the first check, so the second check
    // neither logs nor saves.
    watcher.check();  // the desktop still shows the same: silent
    EXPECT_THAT(logs.messages(), ElementsAre("Monitor Watcher detected resolution change via X11: 2560x1600"));
    EXPECT_EQ(saves_, 1);
    const config::Config config = stored();
    EXPECT_EQ(config.client_width, 2560u);
    EXPECT_EQ(config.client_height, 1600u);
    EXPECT_EQ(config.devices[1].width, 2560u);  // the active device
    EXPECT_EQ(config.devices[1].height, 1600u);
    EXPECT_EQ(config.devices[0].width, 1920u);  // others untouched
    EXPECT_THAT(tools_.call_lines(), ElementsAre("xrandr --query", "xrandr --query"));
}

struct XrandrCase {
    const char* name;
    std::string output;
    std::uint32_t width, height;  // 1920 x 1080: no change
};

class MonitorWatcherXrandrTest : public MonitorWatcherTest, public ::testing::WithParamInterface<XrandrCase> {};

TEST_P(MonitorWatcherXrandrTest, ReadsTheVirtualOutputLine) {
    tools_.add("xrandr", {.stdout_text = GetParam().output});
    MonitorWatcher watcher(sources());
    watcher.check();
    // An expected 1920 x 1080 means the watcher kept the config's starting values, that is, the
    // line was not taken as the virtual output.
    EXPECT_EQ(watcher.values(), (WatchedValues{GetParam().width, GetParam().height, 1.0f}));
    EXPECT_EQ(stored().client_width, GetParam().width);
}

// Only DVI-I-1 or DVI-I-1-1 lines that are connected and carry a WxH size count. DVI-I-10 and
// other connectors are ignored, and when two lines match the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Lines, MonitorWatcherXrandrTest,
    ::testing::Values(
        XrandrCase{"Connected", "DVI-I-1 connected 1280x800+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n", 1280, 800},
        XrandrCase{"Disconnected", "DVI-I-1 disconnected (normal left inverted right x axis y axis)\n", 1920, 1080},
        XrandrCase{"ConnectedWithoutMode", "DVI-I-1 connected (normal left inverted right x axis y axis)\n", 1920, 1080},
        XrandrCase{"LongerConnectorName", "DVI-I-1-1 connected 1600x900+1920+0 (normal)\n", 1600, 900},
        XrandrCase{"OtherOutputOnly", "HDMI-1 connected 2560x1440+0+0 (normal)\n", 1920, 1080},
        XrandrCase{"TenthDviConnectorIsAnotherOutput", "DVI-I-10 connected 1280x800+1920+0 (normal)\n", 1920, 1080},
        XrandrCase{"LaterLineWins", "DVI-I-1 connected 1280x800+0+0\nDVI-I-1-1 connected 1024x768+0+0\n", 1024, 768}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorWatcherTest, XrandrThatCannotRunMeansNoChange) {
    // xrandr is not registered and PATH holds nothing else, so the query cannot start; that gives
    // no reading and no save.
    ScopedEnv only_fakes("PATH", tools_.bin_dir().string());
    MonitorWatcher watcher(sources());
    watcher.check();
    EXPECT_EQ(saves_, 0);
}

TEST_F(MonitorWatcherTest, KdeResolutionChange) {
    backend_ = DisplayBackend::KdeKwin;
    context_.session_type = "wayland";
    // At scale 1 the logical Geometry size 2560x1600 is also the pixel size that gets stored.
    tools_.add("kscreen-doctor", {.stdout_text = kscreen_with_virtual("1920,0 2560x1600")});
    MonitorWatcher watcher(sources());
    LogCapture logs;
    watcher.check();
    watcher.check();
    EXPECT_THAT(logs.messages(), ElementsAre("Monitor Watcher detected resolution change via KDE: 2560x1600"));
    EXPECT_EQ(stored().client_width, 2560u);
    EXPECT_EQ(saves_, 1);
    EXPECT_THAT(tools_.call_lines(), ElementsAre("kscreen-doctor -o", "kscreen-doctor -o"));
}

TEST_F(MonitorWatcherTest, SettingsSavedWhileTheDesktopIsAskedAreKept) {
    // A client connects while kscreen-doctor runs (seconds on a slow machine): the server saves
    // the new device and its session values. The watcher's write-back goes into that file, not
    // into the copy it read before.
    backend_ = DisplayBackend::KdeKwin;
    context_.session_type = "wayland";
    config::Config connected = stored();
    connected.fps = 30;
    connected.active_device_model = "LumenFold VM client";
    // The new device at index 2 becomes active only in the file written during the query, so
    // finding the watched size on it shows that the watcher reloads the file before saving.
    connected.devices.push_back({.model = "LumenFold VM client", .width = 1280, .height = 800, .fps = 30});
    const auto json = config::serialize_config(connected);
    ASSERT_TRUE(json);
    // The JSON is embedded in a single-quoted shell string in the script below, so any single
    // quote would end the quoting early.
    ASSERT_EQ(json->find('\''), std::string::npos);
    // The script overwrites the config file first and only then prints the kscreen-doctor output,
    // so the rewrite lands while the watcher is waiting on the query.
    tools_.add_script("kscreen-doctor", "printf '%s' '" + *json + "' > '" + path().string() + "'\nprintf '%s' '" +
                                            kscreen_with_virtual("1920,0 2560x1600") + "'\n");
    MonitorWatcher watcher(sources());
    watcher.check();
    const config::Config config = stored();
    EXPECT_EQ(config.fps, 30u);
    EXPECT_EQ(config.active_device_model, "LumenFold VM client");
    ASSERT_EQ(config.devices.size(), 3u);
    EXPECT_EQ(config.devices[2].width, 2560u);  // the watched size went to the device now active
    EXPECT_EQ(config.devices[2].fps, 30u);
    EXPECT_EQ(config.devices[1].width, 1920u);
}

TEST_F(MonitorWatcherTest, OnKdeWithX11BothRunAndX11Wins) {
    // session_type stays x11 from the fixture, so both queries run in one check. KDE's 1280x800 is
    // logged first, then X11's 2560x1600 replaces it and is stored.
    backend_ = DisplayBackend::KdeKwin;
    tools_.add("kscreen-doctor", {.stdout_text = kscreen_with_virtual("1920,0 1280x800")});
    tools_.add("xrandr", {.stdout_text = kXrandrVirtualAt2560});
    MonitorWatcher watcher(sources());
    LogCapture logs;
    watcher.check();
    EXPECT_THAT(logs.messages(), ElementsAre("Monitor Watcher detected resolution change via KDE: 1280x800",
                                             "Monitor Watcher detected resolution change via X11: 2560x1600"));
    EXPECT_EQ(watcher.values(), (WatchedValues{2560, 1600, 1.0f}));
    EXPECT_EQ(stored().client_width, 2560u);
}

// A tablet of 1920 x 1200 pixels at display scale 1.5, as the settings describe it.
class ScaledSessionTest : public MonitorWatcherTest {
protected:
    ScaledSessionTest() {
        // The top level and the active device both hold 1920x1200 at 1.5, so every reading below
        // is compared against pixels at that scale.
        config::Config config = stored();
        config.client_width = config.devices[1].width = 1920;
        config.client_height = config.devices[1].height = 1200;
        config.display_scale = config.devices[1].display_scale = 1.5f;
        EXPECT_TRUE(config::save_config_to(config, path()));
    }

    void on_kde_wayland(const std::string& kscreen_output) {
        backend_ = DisplayBackend::KdeKwin;
        context_.session_type = "wayland";
        context_.wayland_display = "wayland-0";
        tools_.add("kscreen-doctor", {.stdout_text = kscreen_output});
    }

    // Many checks, as the watcher makes every 2 seconds: `change` is the one line they log (none
    // when empty), and the settings hold `width` x `height` at the unchanged scale afterwards.
    void expect_after_many_checks(const std::string& change, std::uint32_t width, std::uint32_t height) {
        MonitorWatcher watcher(sources());
        LogCapture logs;
        // Twenty checks in a row show that a stable reading is logged and saved at most once, not
        // again on each later check.
        for (int i = 0; i < 20; ++i) watcher.check();
        if (change.empty()) EXPECT_THAT(logs.messages(), IsEmpty());
        else EXPECT_THAT(logs.messages(), ElementsAre(change));
        EXPECT_EQ(saves_, change.empty() ? 0 : 1);
        const config::Config config = stored();
        EXPECT_EQ(config.client_width, width);
        EXPECT_EQ(config.client_height, height);
        EXPECT_EQ(config.devices[1].width, width);
        EXPECT_EQ(config.devices[1].height, height);
        EXPECT_EQ(config.display_scale, 1.5f);
    }
};

TEST_F(ScaledSessionTest, KdeLogicalSizeAtTheSessionScaleKeepsTheStoredSize) {
    // kscreen-doctor prints the logical size, 1920 x 1200 / 1.5, with its colour codes.
    on_kde_wayland("\x1b[01;32mOutput: \x1b[0;0m2 DVI-I-1\n\t\x1b[01;32menabled\x1b[0;0m\n"
                   "\t\x1b[01;32mconnected\x1b[0;0m\n\t\x1b[01;33mGeometry: \x1b[0;0m1920,0 1280x800\n"
                   "\t\x1b[01;33mScale: \x1b[0;0m1.5\n");
    // 1280 x 1.5 = 1920 and 800 x 1.5 = 1200, the stored size, so nothing changes. The colour
    // escape codes around the labels must not stop the fields from being read.
    expect_after_many_checks("", 1920, 1200);
}

TEST_F(ScaledSessionTest, KdeScaleChangedInTheDesktopIsNoResolutionChange) {
    on_kde_wayland(kscreen_with_virtual("1920,0 960x600", "2"));  // the same pixels at scale 2
    // 960 x 2 = 1920 and 600 x 2 = 1200: the pixel size is unchanged, and the stored scale stays
    // 1.5 rather than taking kscreen's 2.
    expect_after_many_checks("", 1920, 1200);
}

TEST_F(ScaledSessionTest, KdeResolutionChosenInTheDesktopIsStoredInPixels) {
    on_kde_wayland(kscreen_with_virtual("1920,0 1600x1000", "1.5"));  // 2400 x 1500 / 1.5
    // 2400 x 1500 differs from the stored 1920 x 1200, so there is one log line and one save.
    expect_after_many_checks("Monitor Watcher detected resolution change via KDE: 2400x1500", 2400, 1500);
}

TEST_F(ScaledSessionTest, X11PhysicallyScaledOutputKeepsTheStoredSize) {
    // On X11 the session is made physically smaller: 1920 x 1200 / 1.5 = 1280 x 800, rounded
    // down to the 24-pixel quantum of scale 1.5. The connector is the X11 driver's longer name.
    tools_.add("xrandr", {.stdout_text = "Screen 0: minimum 320 x 200, current 3192 x 1080, maximum 16384 x 16384\n"
                                         "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 309mm x 174mm\n"
                                         "   1920x1080     60.00*+\n"
                                         "DVI-I-1-1 connected 1272x792+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"
                                         "   1272x792      60.00*+\n"});
    // 1280 / 24 rounds down to 53, giving 1272, and 800 / 24 rounds down to 33, giving 792. That
    // is exactly the output's size, so it counts as the stored 1920 x 1200.
    expect_after_many_checks("", 1920, 1200);
}

TEST_F(ScaledSessionTest, X11ResolutionChosenInTheDesktopIsStoredAtTheSessionScale) {
    // 1024 x 640 is what a 1536 x 960 preference gives at scale 1.5: the next session shows it again.
    tools_.add("xrandr", {.stdout_text = "DVI-I-1-1 connected 1024x640+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n"});
    // 1024 x 1.5 = 1536 and 640 x 1.5 = 960; the new size is stored in pixels at the unchanged
    // scale.
    expect_after_many_checks("Monitor Watcher detected resolution change via X11: 1536x960", 1536, 960);
}

TEST_F(MonitorWatcherTest, KdeWithoutVirtualGeometryChangesNothing) {
    backend_ = DisplayBackend::KdeKwin;
    context_.session_type = "wayland";
    // The only Geometry line belongs to eDP-1. With no DVI-I-1 entry there is no reading, and the
    // eDP-1 size is not taken.
    tools_.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1 3f8a\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1200\n"});
    MonitorWatcher watcher(sources());
    watcher.check();
    EXPECT_EQ(saves_, 0);
}

struct ScaleCase {
    const char* name;
    float start_scale;
    std::string output;
    float expected;
    const char* log;  // nullptr: no change
};

class MonitorWatcherGnomeTest : public MonitorWatcherTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MonitorWatcherGnomeTest, FollowsTheInterfaceScale) {
    const ScaleCase& c = GetParam();
    config::Config config = stored();
    config.display_scale = c.start_scale;
    ASSERT_TRUE(config::save_config_to(config, path()));
    backend_ = DisplayBackend::GnomeMutter;
    context_.session_type = "wayland";
    tools_.add("gsettings", {.stdout_text = c.output});
    MonitorWatcher watcher(sources());
    LogCapture logs;
    watcher.check();
    EXPECT_EQ(watcher.values().scale, c.expected);
    EXPECT_EQ(stored().display_scale, c.expected);
    if (c.log != nullptr) {
        EXPECT_THAT(logs.messages(), ElementsAre(c.log));
        EXPECT_EQ(stored().devices[1].display_scale, c.expected);
    } else {
        EXPECT_THAT(logs.messages(), IsEmpty());
        EXPECT_EQ(saves_, 0);
    }
    // On GNOME only the interface scaling-factor is queried; no size query runs.
    EXPECT_THAT(tools_.call_lines(), ElementsAre("gsettings get org.gnome.desktop.interface scaling-factor"));
}

// "uint32 0" counts as scale 1, so it is a change only when the stored scale was not 1. The
// fractional answer has neither the uint32 prefix nor a newline. Unparsable output keeps the
// stored scale and saves nothing.
INSTANTIATE_TEST_SUITE_P(
    Outputs, MonitorWatcherGnomeTest,
    ::testing::Values(ScaleCase{"Two", 1.0f, "uint32 2\n", 2.0f, "Monitor Watcher detected scale change via GNOME: 2"},
                      ScaleCase{"AutomaticIsOne", 2.0f, "uint32 0\n", 1.0f, "Monitor Watcher detected scale change via GNOME: 1"},
                      ScaleCase{"AutomaticWhileOne", 1.0f, "uint32 0\n", 1.0f, nullptr},
                      ScaleCase{"Fractional", 1.0f, "1.5", 1.5f, "Monitor Watcher detected scale change via GNOME: 1.5"},
                      ScaleCase{"Unparsable", 1.0f, "No such schema\n", 1.0f, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorWatcherTest, WithoutAMatchingDeviceOnlyTheTopLevelChanges) {
    config::Config config = stored();
    // No device entry has this model, so only the top-level size changes and the device list is
    // saved as it was.
    config.active_device_model = "Pixel Tablet";
    ASSERT_TRUE(config::save_config_to(config, path()));
    tools_.add("xrandr", {.stdout_text = kXrandrVirtualAt2560});
    MonitorWatcher watcher(sources());
    watcher.check();
    const config::Config after = stored();
    EXPECT_EQ(after.client_width, 2560u);
    EXPECT_EQ(after.devices, config.devices);
}

TEST_F(MonitorWatcherTest, AFailedSaveIsLoggedAndNotRepeated) {
    fail_saves_ = true;
    tools_.add("xrandr", {.stdout_text = kXrandrVirtualAt2560});
    MonitorWatcher watcher(sources());
    LogCapture logs;
    watcher.check();
    watcher.check();
    EXPECT_EQ(logs.count_containing("Failed to save synced config: disk full"), 1);
    EXPECT_EQ(saves_, 1);
    // The watcher keeps 2560 as its own value despite the failed save, so the second check sees no
    // change and neither saves nor logs again.
    EXPECT_EQ(watcher.values().width, 2560u);
}

TEST_F(MonitorWatcherTest, RunsAsABackgroundTaskOnTheRuntime) {
    tools_.add("xrandr", {.stdout_text = kXrandrVirtualAt2560});
    asio::io_context runtime;
    std::atomic<int> loads = 0;
    WatcherSources counted = sources();
    counted.load_config = [this, &loads] {
        ++loads;
        return config::load_config_from(path());
    };
    // The 20 ms period fits many checks into the run below. Only the first check finds the change,
    // so saves_ must stay at 1.
    start_monitor_watcher(runtime.get_executor(), counted, std::chrono::milliseconds(20));
    // Bounded: the runtime stops after the time given, the watcher never ends by itself.
    runtime.run_for(std::chrono::milliseconds(1500));
    lumenfold::testing::wait_for_blocking_pool_idle();  // a check may still be running on the pool
    EXPECT_GE(loads.load(), 3);  // start-up plus at least two checks
    EXPECT_EQ(stored().client_width, 2560u);
    EXPECT_EQ(saves_, 1);
}

}  // namespace
}  // namespace lumenfold::monitor_watcher
