/*
 * Tests how the virtual touchscreen and stylus get bound to the virtual output on each display
 * backend, running the mapping functions against scripted tool runs held in OutputTest. Each test
 * installs fake tools whose responses are fixed, chosen by an argument regex, or given in call
 * order. It then checks the recorded command lines, the pauses taken from the fake clock and the
 * log lines. The KWin tests also cover the kscreen-doctor measurement the daemon uses to rescale
 * touches, and when that measurement is withdrawn. The wlroots tests create sway and Hyprland
 * socket files in the runtime directory to pick the compositor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/output/input_mapping.h"
#include "daemon/evdi_manager/daemon_output_env.h"
#include "daemon/touch_mapping/input_state.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using lumenfold::testing::write_file;
using testing::OutputTest;
namespace fs = std::filesystem;

TEST(X11InputMapping, TargetIsTheConnectedVirtualConnector) {
    // xrandr lists DVI-I-1-1 as connected and the cached name is DVI-I-1, so the connected
    // connector named like the cached one plus a suffix is chosen over it.
    EXPECT_EQ(x11_mapping_target("eDP-1 connected primary 1920x1080+0+0 (normal) 344mm x 194mm\n"
                                 "DVI-I-1-1 connected 1920x1200+1920+0 (normal left inverted right x axis y axis) 0mm x 0mm\n",
                                 "DVI-I-1"),
              "DVI-I-1-1");
    // Another output that happens to be connected is never the target.
    EXPECT_EQ(x11_mapping_target("VIRTUAL1 connected 1280x800+0+0\n", "DVI-I-1"), "DVI-I-1");
    // DVI-I-10 shares the text prefix DVI-I-1 yet is passed over, and DVI-I-1-1 listed after it
    // still wins, so the choice is not a bare prefix test.
    EXPECT_EQ(x11_mapping_target("DVI-I-10 connected 1280x800+0+0\nDVI-I-1-1 connected 1920x1200+0+0\n", "DVI-I-1"), "DVI-I-1-1");
    // With DVI-I-1-1 already cached, a disconnected DVI-I-1 is not taken, and the cached name
    // comes back unchanged.
    EXPECT_EQ(x11_mapping_target("DVI-I-1 disconnected (normal left)\neDP-1 connected 1920x1080+0+0\n", "DVI-I-1-1"), "DVI-I-1-1");
}

TEST(X11InputMapping, RetriesXinputUntilItAccepts) {
    OutputTest t;
    t.backend = DisplayBackend::X11;
    t.tools.add("xrandr", {.stdout_text = "DVI-I-1-1 connected 1920x1200+1920+0 (normal)\n"});
    // Three xinput runs: exit 1 with a message, exit 1 silently, then success; each failure is
    // followed by a 200 ms pause, so there are two pauses in all.
    t.tools.add_sequence("xinput", {{.stderr_text = "unable to find device\n", .exit_code = 1}, {.exit_code = 1}, {}});
    apply_virtual_input_mapping(t.env);
    // Every attempt repeats the same command with the target resolved through xrandr, not the
    // cached DVI-I-1.
    EXPECT_EQ(t.lines_of("xinput"), std::vector<std::string>(3, "xinput map-to-output LumenFold Touchscreen DVI-I-1-1"));
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(200, 200));
    // The failure log carries xinput's standard error text; the silent failure adds nothing here.
    EXPECT_TRUE(t.logs.contains("xinput map-to-output failed for 'LumenFold Touchscreen': unable to find device"));
    EXPECT_TRUE(t.logs.contains("Mapped X11 input device 'LumenFold Touchscreen' to DVI-I-1-1"));
}

TEST(X11InputMapping, StopsAfterOneHundredAttempts) {
    OutputTest t;  // neither xrandr nor xinput installed: the cached name is the target
    EXPECT_FALSE(map_x11_input_device_to_output(t.env, kTouchscreenName, "DVI-I-1"));
    // 100 attempts with a pause only between them gives 99 pauses of 200 ms; none follows the last
    // attempt.
    EXPECT_EQ(t.clock.sleeps(), std::vector<long long>(99, 200));
    // Each attempt fails to start xinput, so the execute failure is logged once per attempt, 100
    // times.
    EXPECT_EQ(t.logs.count_containing("Failed to execute xinput for 'LumenFold Touchscreen': "), 100);
    EXPECT_TRUE(t.logs.contains("Could not map X11 input device 'LumenFold Touchscreen' to DVI-I-1 after 100 attempts"));
}

TEST(KscreenTouchMeasurement, OffsetAndDesktopExtent) {
    // One real 1920x1080 display at the origin; each case appends a block for the virtual output.
    const std::string real = "Output: 1 eDP-1\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1080\n";
    struct Case {
        std::string virtual_block;
        std::optional<TouchMapping> expected;
    };
    // The desktop size is the greatest right and bottom edge, not the span: at 1920,0 the width is
    // max(1920, 1920+1280)=3200 and the height max(1080, 800)=1080; at -1280,0 the virtual right
    // edge is 0, so the width stays 1920. A block without a Geometry line gives no mapping.
    const std::vector<Case> cases = {
        {"Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: 1920,0 1280x800\n", TouchMapping{1920, 0, 3200, 1080}},
        {"Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: -1280,0 1280x800\n", TouchMapping{-1280, 0, 1920, 1080}},
        {"Output: 2 DVI-I-1\n\tenabled\n\tconnected\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto mapping = measure_kscreen_touch_mapping(real + c.virtual_block).mapping();
        // Presence is compared first so the dereference of c.expected below only runs when both
        // hold a value.
        ASSERT_EQ(mapping.has_value(), c.expected.has_value()) << c.virtual_block;
        if (!mapping) continue;
        EXPECT_EQ(mapping->offset_x, c.expected->offset_x);
        EXPECT_EQ(mapping->offset_y, c.expected->offset_y);
        EXPECT_EQ(mapping->desktop_width, c.expected->desktop_width);
        EXPECT_EQ(mapping->desktop_height, c.expected->desktop_height);
    }
}

// Fixture that selects the KWin backend for every test that uses it.
struct KdeMappingTest : ::testing::Test {
    KdeMappingTest() { t.backend = DisplayBackend::KdeKwin; }
    OutputTest t;
};

// KWin's input devices on the session bus, as `busctl --user tree org.kde.KWin --list` and
// get-property print them: event5 is an older touchscreen that KWin keeps on HDMI-A-1, event6 the
// session's touchscreen, event8 its pen tablet; the device list offers a path that is not one.
std::vector<lumenfold::testing::ArgumentRule> kwin_devices(const std::string& pen_name = kStylusName) {
    // Prefix of every get-property rule; the rules are regular expressions matched against
    // busctl's arguments.
    const std::string get = "^--user get-property org.kde.KWin /org/kde/KWin/InputDevice/";
    // event5 and event6 both carry a touchscreen name, so both receive set-property, but only
    // event6 reads back DVI-I-1; the event7 entry gets no get-property rule, and set-property is
    // answered only for the value DVI-I-1.
    return {
        {"^--user tree org.kde.KWin --list$",
         {{.stdout_text = "/\n/org\n/org/kde\n/org/kde/KWin\n/org/kde/KWin/InputDevice\n/org/kde/KWin/InputDevice/event5\n"
                          "/org/kde/KWin/InputDevice/event6\n/org/kde/KWin/InputDevice/event7;rm\n"
                          "/org/kde/KWin/InputDevice/event8\n"}}},
        {get + "event5 org.kde.KWin.InputDevice name$", {{.stdout_text = "s \"LumenFold Touchscreen (1)\"\n"}}},
        {get + "event6 org.kde.KWin.InputDevice name$", {{.stdout_text = "s \"LumenFold Touchscreen\"\n"}}},
        {get + "event8 org.kde.KWin.InputDevice name$", {{.stdout_text = "s \"" + pen_name + "\"\n"}}},
        {get + "event5 org.kde.KWin.InputDevice outputName$", {{.stdout_text = "s \"HDMI-A-1\"\n"}}},
        {get + "event[68] org.kde.KWin.InputDevice outputName$", {{.stdout_text = "s \"DVI-I-1\"\n"}}},
        {"^--user set-property org.kde.KWin /org/kde/KWin/InputDevice/event[0-9]+ org.kde.KWin.InputDevice outputName s DVI-I-1$",
         {{}}},
    };
}

TEST_F(KdeMappingTest, KwinBindsTouchscreenAndPenAndTheDesktopRescaleIsWithdrawn) {
    // kscreen-doctor exits 1 here, yet its listing is still parsed, as the log checked below
    // shows.
    t.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1080\n"
                                                  "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: 1920,0 1280x800\n",
                                   .exit_code = 1});
    t.tools.add_by_arguments("busctl", kwin_devices());
    // Every device is found at the first listing, so no retry pause is taken and the sleeps stay
    // empty.
    apply_virtual_input_mapping(t.env);
    // Measured, but with KWin holding the touchscreen on the output no desktop mapping is kept
    // (not even for a moment: touches then would land elsewhere).
    ASSERT_EQ(t.measured.size(), 1u);
    // A zero desktop size is how the withdrawn rescale shows in the measured record; the offsets
    // are not checked.
    EXPECT_EQ(t.measured[0].desktop_width, 0u);
    EXPECT_EQ(t.measured[0].desktop_height, 0u);
    EXPECT_TRUE(t.logs.contains("kscreen-doctor -o returned non-zero status, but parsing stdout anyway"));
    EXPECT_EQ(t.logs.count_containing("Updated touch mapping from kscreen-doctor"), 0);
    const std::string dev5 = "/org/kde/KWin/InputDevice/event5", dev6 = "/org/kde/KWin/InputDevice/event6",
                      dev8 = "/org/kde/KWin/InputDevice/event8";
    // Keep only the binding calls; the tree listing and the get-property reads are dropped.
    std::vector<std::string> set_lines;
    for (const auto& line : t.lines_of("busctl"))
        if (line.find(" set-property ") != std::string::npos) set_lines.push_back(line);
    // The order follows the tree listing: event5 (the older touchscreen), event6, then the pen at
    // event8.
    EXPECT_THAT(set_lines, ElementsAre("busctl --user set-property org.kde.KWin " + dev5 + " org.kde.KWin.InputDevice outputName s DVI-I-1",
                                       "busctl --user set-property org.kde.KWin " + dev6 + " org.kde.KWin.InputDevice outputName s DVI-I-1",
                                       "busctl --user set-property org.kde.KWin " + dev8 + " org.kde.KWin.InputDevice outputName s DVI-I-1"));
    // event5 accepted the set but still reports HDMI-A-1, so it is logged as not reporting and the
    // search goes on to event6.
    EXPECT_TRUE(t.logs.contains("KWin accepted input mapping for 'LumenFold Touchscreen' via " + dev5 + ", but did not report output DVI-I-1"));
    EXPECT_TRUE(t.logs.contains("Mapped KWin input device 'LumenFold Touchscreen' to output DVI-I-1 via " + dev6));
    EXPECT_TRUE(t.logs.contains("Mapped KWin input device 'LumenFold Stylus Tablet' to output DVI-I-1 via " + dev8));
    // This log line goes with the zeroed desktop size checked above.
    EXPECT_TRUE(t.logs.contains("KWin maps the touchscreen onto DVI-I-1 itself: touch coordinates are not rescaled to the desktop"));
    EXPECT_TRUE(t.logs.contains("Touch and stylus input mapped to 'DVI-I-1'"));
    EXPECT_THAT(t.clock.sleeps(), IsEmpty());
}

TEST_F(KdeMappingTest, WithoutTheTouchscreenBoundTheMeasurementStays) {
    // Only KWin's own touchscreen is listed (event5, held on HDMI-A-1): the daemon's rescale is all
    // there is.
    t.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1080\n"
                                                  "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: 1920,0 1280x800\n"});
    // The pen is renamed, so no device in these rules is the stylus.
    auto rules = kwin_devices("Some Pen");
    // The tree listing is replaced by event5 alone, whose read-back stays HDMI-A-1.
    rules[0].responses = {{.stdout_text = "/org/kde/KWin/InputDevice/event5\n"}};
    t.tools.add_by_arguments("busctl", rules);
    // Neither device is confirmed on DVI-I-1, so the call returns false after 100 search attempts
    // per device.
    EXPECT_FALSE(map_kwin_virtual_inputs(t.env, "DVI-I-1"));
    ASSERT_EQ(t.measured.size(), 1u);
    // Without a KWin binding the measurement is kept: offset 1920 and desktop width
    // 1920+1280=3200.
    EXPECT_EQ(t.measured[0].offset_x, 1920);
    EXPECT_EQ(t.measured[0].desktop_width, 3200u);
    EXPECT_TRUE(t.logs.contains("Updated touch mapping from kscreen-doctor: desktop 3200x1080, virtual offset 1920,0"));
    EXPECT_TRUE(t.logs.contains("Could not find KWin input device 'LumenFold Touchscreen' to map to DVI-I-1 after 100 attempts"));
    EXPECT_TRUE(t.logs.contains("Could not find KWin input device 'LumenFold Stylus Tablet' to map to DVI-I-1 after 100 attempts"));
    EXPECT_EQ(t.logs.count_containing("KWin maps the touchscreen"), 0);
}

TEST_F(KdeMappingTest, MeasurementWithoutTheVirtualOutputGivesNothing) {
    // With the colour codes kscreen-doctor writes into a pipe too; the log shows the plain text.
    t.tools.add("kscreen-doctor", {.stdout_text = "\x1b[01;32mOutput: \x1b[0;0m1 eDP-1\n\tenabled\n\tconnected\n"
                                                  "\tGeometry: 0,0 1920x1080\n"});
    // Once the colour codes are removed only eDP-1 is listed, so there is no virtual geometry and
    // no mapping.
    EXPECT_FALSE(measure_touch_mapping_with_kscreen());
    EXPECT_TRUE(t.logs.contains("kscreen-doctor -o stdout: Output: 1 eDP-1\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1080\n"));
    // desktop_max_x and desktop_max_y come from eDP-1 alone: 1920 and 1080.
    EXPECT_TRUE(t.logs.contains("Failed to find virtual output geometry in kscreen-doctor: virt_found=false, desktop_max_x=1920, desktop_max_y=1080"));
}

TEST_F(KdeMappingTest, DaemonStoresTheMeasurementForTheTouchscreen) {
    // The measurement is routed into the daemon's store, so the global touch_mapping atomics are
    // written.
    t.env.touch_mapping_sink = evdi_manager::store_touch_mapping;
    t.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1\n\tenabled\n\tconnected\n\tGeometry: 0,0 1920x1080\n"
                                                  "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tGeometry: -1280,0 1280x800\n"});
    const auto measured = measure_touch_mapping_with_kscreen();
    ASSERT_TRUE(measured);
    store_touch_mapping(t.env, *measured);
    // From the -1280,0 block: offset -1280,0 and desktop 1920x1080, as in the measurement table
    // above.
    EXPECT_EQ(touch_mapping::TOUCH_OFFSET_X.load(), -1280);
    EXPECT_EQ(touch_mapping::TOUCH_OFFSET_Y.load(), 0);
    EXPECT_EQ(touch_mapping::TOUCH_DESKTOP_W.load(), 1920u);
    EXPECT_EQ(touch_mapping::TOUCH_DESKTOP_H.load(), 1080u);
}

TEST(BusctlProperty, ReadsTheStringForm) {
    // Only the s type with a double-quoted value is accepted; surrounding spaces are ignored, and
    // an empty string is a valid value, distinct from nullopt.
    EXPECT_EQ(parse_busctl_string_property("s \"DVI-I-1\"\n"), "DVI-I-1");
    EXPECT_EQ(parse_busctl_string_property("  s \"\"  "), "");
    // Another type tag, a missing value or a missing tag all give nullopt.
    EXPECT_EQ(parse_busctl_string_property("i 5"), std::nullopt);
    EXPECT_EQ(parse_busctl_string_property("s"), std::nullopt);
    EXPECT_EQ(parse_busctl_string_property("\"DVI-I-1\""), std::nullopt);
}

TEST(GVariantStrings, SingleQuotedStringsWithEscapes) {
    // An unterminated last string is dropped, while the complete ones before it are kept.
    EXPECT_THAT(parse_single_quoted_strings("(['LFD', 'Virtual', '0001', 'unterminated"), ElementsAre("LFD", "Virtual", "0001"));
    // Backslash-quote and a doubled backslash are unescaped, and double-quoted text is not read as
    // a string.
    EXPECT_THAT(parse_single_quoted_strings(R"('it\'s', 'back\\slash', "double")"), ElementsAre("it's", "back\\slash"));
    EXPECT_THAT(parse_single_quoted_strings("no strings"), IsEmpty());
    // The reverse direction: quote and backslash get a backslash, and the items are single-quoted,
    // comma-separated and bracketed.
    EXPECT_EQ(gvariant_string_array({"O'Brien", "a\\b", "0001"}), R"(['O\'Brien', 'a\\b', '0001'])");
}

TEST(GnomeInputMapping, BothDevicesGetTheMonitorSpec) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    // In the GetCurrentState reply, the DVI-I-1 monitor's tuple after the connector (with an
    // escaped quote in the product) becomes the spec written to gsettings.
    t.tools.add("gdbus", {.stdout_text = "([(('eDP-1', 'BOE', '0x0bca', '0x00000000'), [('2880x1800@60', 2880, 1800)]), "
                                         "(('DVI-I-1', 'LFD', 'Tab\\'s Display', '0001'), [])],)\n"});
    // The read-back echoes the written value, so both devices count as mapped.
    t.tools.add("gsettings", {.stdout_text = "['LFD', 'Tab\\'s Display', '0001']\n"});
    apply_virtual_input_mapping(t.env);
    const std::string touch = "org.gnome.desktop.peripherals.touchscreen:/org/gnome/desktop/peripherals/touchscreens/2506:0012/";
    const std::string tablet = "org.gnome.desktop.peripherals.tablet:/org/gnome/desktop/peripherals/tablets/2506:0010/";
    const std::string value = "['LFD', 'Tab\\'s Display', '0001']";
    // For each device a set is followed by a get that checks the value: touchscreen first, then
    // tablet.
    EXPECT_THAT(t.lines_of("gsettings"), ElementsAre("gsettings set " + touch + " output " + value, "gsettings get " + touch + " output",
                                                     "gsettings set " + tablet + " output " + value, "gsettings get " + tablet + " output"));
    // Mutter is queried once, and its spec is reused for both devices.
    EXPECT_THAT(t.lines_of("gdbus"),
                ElementsAre("gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig "
                            "--method org.gnome.Mutter.DisplayConfig.GetCurrentState"));
    EXPECT_TRUE(t.logs.contains("Mapped GNOME touch and stylus devices to DVI-I-1"));
}

TEST(GnomeInputMapping, ReadBackMustMatchTheSpec) {
    OutputTest t;
    // A read-back naming another product fails even though the set itself ran.
    t.tools.add("gsettings", {.stdout_text = "['LFD', 'Other', '0001']\n"});
    EXPECT_FALSE(map_gnome_input_device("org.gnome.desktop.peripherals.tablet", "/t/", {"LFD", "Virtual", "0001"}));
    // A gsettings that exits 1 fails too, and its standard error is logged with the device path.
    t.tools.add("gsettings", {.stderr_text = "No such schema\n", .exit_code = 1});
    EXPECT_FALSE(map_gnome_input_device("org.gnome.desktop.peripherals.tablet", "/t/", {"LFD", "Virtual", "0001"}));
    EXPECT_TRUE(t.logs.contains("Failed to map GNOME input device /t/: No such schema"));
}

// Fixture for the wlroots backend, with two sway IPC sockets and a wayland-1 file in the runtime
// directory.
struct WlrootsMappingTest : ::testing::Test {
    WlrootsMappingTest() {
        t.backend = DisplayBackend::Wlroots;
        write_file(fs::path(t.context.runtime_dir) / "sway-ipc.1000.100.sock", "");
        write_file(fs::path(t.context.runtime_dir) / "sway-ipc.1000.200.sock", "");
        write_file(fs::path(t.context.runtime_dir) / "wayland-1", "");
    }
    // The SWAYSOCK expected on every call: of the two sockets, the one numbered 200.
    std::string greatest_sway_socket() const { return t.context.runtime_dir + "/sway-ipc.1000.200.sock"; }
    OutputTest t{{"SWAYSOCK", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY"}};
};

TEST_F(WlrootsMappingTest, SwayMapsBothDevicesByIdentifier) {
    t.context.current_desktop = "Sway";
    // The keyboard is skipped, the tablet_tool whose name ends in Pen counts as the stylus, and
    // the entry with a numeric identifier is skipped, so each device is bound once.
    t.tools.add_by_arguments("swaymsg", {{"^-t get_inputs", {{.stdout_text = R"([
        {"identifier": "1:1:AT_Keyboard", "name": "AT Keyboard", "type": "keyboard"},
        {"identifier": "9478:18:LumenFold_Touchscreen", "name": "LumenFold Touchscreen", "type": "touch"},
        {"identifier": "9478:16:LumenFold_Stylus_Tablet", "name": "LumenFold Stylus Tablet Pen", "type": "tablet_tool"},
        {"identifier": 5, "name": "LumenFold Touchscreen"}
    ])"}}},
                                         {" map_to_output ", {{}}}});
    EXPECT_TRUE(map_sway_inputs(t.env, "DVI-I-1"));
    // Bindings use the identifier, not the display name.
    EXPECT_THAT(t.lines_of("swaymsg"), ElementsAre("swaymsg -t get_inputs -r", "swaymsg input 9478:18:LumenFold_Touchscreen map_to_output DVI-I-1",
                                                   "swaymsg input 9478:16:LumenFold_Stylus_Tablet map_to_output DVI-I-1"));
    // Each swaymsg call runs with SWAYSOCK and WAYLAND_DISPLAY set from the files in the runtime
    // directory.
    for (const auto& call : t.tools.calls("swaymsg")) {
        EXPECT_EQ(call.env.at("SWAYSOCK"), greatest_sway_socket());
        EXPECT_EQ(call.env.at("WAYLAND_DISPLAY"), "wayland-1");
    }
}

TEST_F(WlrootsMappingTest, SwayWithOnlyOneDeviceCountsAsFailure) {
    // Here sway is named through desktop_session rather than current_desktop.
    t.context.desktop_session = "sway";
    t.tools.add_by_arguments("swaymsg", {{"^-t get_inputs", {{.stdout_text = R"([{"identifier": "9478:18:t", "name": "LumenFold Touchscreen"}])"}}},
                                         {" map_to_output ", {{}}}});
    apply_virtual_input_mapping(t.env);
    // One listing and one binding: with only the touchscreen present the try counts as failed, and
    // without pause arrays there is no second try.
    EXPECT_EQ(t.lines_of("swaymsg").size(), 2u);
    EXPECT_TRUE(t.logs.contains("Could not apply compositor-specific touch/stylus mapping for 'DVI-I-1'; relying on WL_OUTPUT udev metadata"));
}

TEST_F(WlrootsMappingTest, SwayOutputThatIsNotJsonFails) {
    t.context.current_desktop = "sway";
    // Output that does not parse as JSON stops after the listing, with no binding sent.
    t.tools.add("swaymsg", {.stdout_text = "not json"});
    EXPECT_FALSE(map_sway_inputs(t.env, "DVI-I-1"));
    EXPECT_EQ(t.lines_of("swaymsg").size(), 1u);
}

TEST_F(WlrootsMappingTest, HyprlandTriesTheSecondKeywordFormPerDevice) {
    t.context.current_desktop = "Hyprland";
    // Two Hyprland instance directories; the calls below are expected to run with bbb_2.
    write_file(fs::path(t.context.runtime_dir) / "hypr/aaa_1/.socket.sock", "");
    write_file(fs::path(t.context.runtime_dir) / "hypr/bbb_2/.socket.sock", "");
    // Hyprland refuses the bracketed keyword form for the pen tablet and takes the other.
    t.tools.add_by_arguments("hyprctl", {{"^-j devices$", {{.stdout_text = R"({"mice": [{"name": "lumenfold-wheel"}],
        "touch": [{"name": "lumenfold-touchscreen"}], "tablets": [{"name": "LumenFold-Stylus-Tablet"}, {"name": 3}]})"}}},
                                         {"^keyword device\\[lumenfold-touchscreen\\]:output ", {{}}},
                                         {"^keyword device\\[LumenFold-Stylus-Tablet\\]:output ", {{.exit_code = 1}}},
                                         {"^keyword device:LumenFold-Stylus-Tablet:output ", {{}}}});
    apply_virtual_input_mapping(t.env);
    // Only the touch and tablets lists are used, so the mouse is not bound and the tablet with a
    // numeric name is skipped. The touchscreen's bracket form succeeds, so only the pen goes on to
    // the colon form.
    EXPECT_THAT(t.lines_of("hyprctl"), ElementsAre("hyprctl -j devices", "hyprctl keyword device[lumenfold-touchscreen]:output DVI-I-1",
                                                   "hyprctl keyword device[LumenFold-Stylus-Tablet]:output DVI-I-1",
                                                   "hyprctl keyword device:LumenFold-Stylus-Tablet:output DVI-I-1"));
    for (const auto& call : t.tools.calls("hyprctl")) EXPECT_EQ(call.env.at("HYPRLAND_INSTANCE_SIGNATURE"), "bbb_2");
    // Success with the second form counts as mapped, so there is no fallback warning.
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific"), 0);
}

// sway started from a text console names no desktop; its socket is found all the same. The
// devices show up only at the second try: one line says they were mapped, and no warning.
TEST_F(WlrootsMappingTest, SwayWithoutDesktopNameIsFoundByItsSocketAndTheOutcomeIsLoggedOnce) {
    // The first listing is empty; the second and later ones list both devices.
    const std::string both = R"([{"identifier": "9478:18:LumenFold_Touchscreen", "name": "LumenFold Touchscreen"},
                                 {"identifier": "9478:16:LumenFold_Stylus_Tablet", "name": "LumenFold Stylus Tablet Pen"}])";
    // One try before the pauses and one after each gives three listings. The second and third
    // tries each bind both devices, 3+2+2=7 calls, yet the success line is logged once.
    t.tools.add_by_arguments("swaymsg", {{"^-t get_inputs", {{.stdout_text = "[]"}, {.stdout_text = both}}}, {" map_to_output ", {{}}}});
    constexpr int kPauses[] = {2500, 2000};
    apply_virtual_input_mapping(t.env, kPauses);
    EXPECT_EQ(t.lines_of("swaymsg").size(), 7u);  // a listing each try, two bindings at the second and third
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(2500, 2000));
    EXPECT_EQ(t.logs.count_containing("Touch and stylus input mapped to 'DVI-I-1'"), 1);
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific"), 0);
}

// A desktop that lists the devices late (sway on an emulated machine: half a minute) is asked
// again after the late pauses until it maps them; a mapped desktop is not asked again.
TEST_F(WlrootsMappingTest, LatePausesRunOnlyUntilTheDevicesAreMapped) {
    const std::string both = R"([{"identifier": "9478:18:LumenFold_Touchscreen", "name": "LumenFold Touchscreen"},
                                 {"identifier": "9478:16:LumenFold_Stylus_Tablet", "name": "LumenFold Stylus Tablet"}])";
    // Responses in call order: four empty listings, the full one at the fifth call, then the two
    // bindings.
    t.tools.add_sequence("swaymsg", {{.stdout_text = "[]"}, {.stdout_text = "[]"}, {.stdout_text = "[]"}, {.stdout_text = "[]"},
                                     {.stdout_text = both}, {}, {}});
    constexpr int kPauses[] = {2500, 2000};
    constexpr int kLatePauses[] = {5000, 10000, 15000, 20000};
    apply_virtual_input_mapping(t.env, kPauses, kLatePauses);
    // Tries come at the start and after 2500, 2000, 5000 and 10000; the fifth finds the devices,
    // so 15000 and 20000 are never slept. All regular pauses run (in the previous test the third
    // try bound again), but the late ones run only until mapped.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(2500, 2000, 5000, 10000));
    EXPECT_EQ(t.lines_of("swaymsg").size(), 7u);  // five listings, two bindings at the fifth try
    EXPECT_EQ(t.logs.count_containing("Touch and stylus input mapped to 'DVI-I-1'"), 1);
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific"), 0);
}

TEST_F(WlrootsMappingTest, ADesktopThatNeverListsTheDevicesIsAskedUntilTheLastLatePause) {
    // Every listing is empty.
    t.tools.add("swaymsg", {.stdout_text = "[]"});
    constexpr int kPauses[] = {2500, 2000};
    constexpr int kLatePauses[] = {5000, 10000};
    apply_virtual_input_mapping(t.env, kPauses, kLatePauses);
    // Both regular and both late pauses are taken, five listings in all, and only then comes the
    // single warning.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(2500, 2000, 5000, 10000));
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific"), 1);
}

TEST_F(WlrootsMappingTest, UnknownCompositorWithoutSocketsFailsAtOnce) {
    t.context.current_desktop = "wayfire";
    // With the sway sockets gone and no Hyprland directory, nothing names a supported compositor;
    // the wayland-1 file alone is not enough.
    for (const char* socket : {"sway-ipc.1000.100.sock", "sway-ipc.1000.200.sock"}) fs::remove(fs::path(t.context.runtime_dir) / socket);
    apply_virtual_input_mapping(t.env);
    // No tool is run before the warning.
    EXPECT_THAT(t.tools.call_lines(), IsEmpty());
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific"), 1);
}

TEST(InputMappingDispatch, NiriAndGenericBackends) {
    OutputTest t;
    t.backend = DisplayBackend::Niri;
    apply_virtual_input_mapping(t.env);
    // Niri only logs that its config file carries the mapping.
    EXPECT_TRUE(t.logs.contains("Niri touch and tablet mapping is applied through 90-lumenfold.kdl"));
    t.backend = DisplayBackend::WaylandGeneric;
    apply_virtual_input_mapping(t.env);
    // Neither the Niri run nor the generic one called any tool.
    EXPECT_THAT(t.tools.call_lines(), IsEmpty());
}

}  // namespace
}  // namespace lumenfold::output
