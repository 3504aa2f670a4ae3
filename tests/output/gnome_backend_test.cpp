/*
 * Checks the GNOME/Mutter output backend. It covers the functions that turn a GnomeDisplayState
 * into gdctl set arguments for adding or removing the virtual output, the scale snapping, and the
 * kernel connector status reader. It also runs setup_display_output and the deferred activation
 * retry against registered tools. Layout tests compare against an expected command line split on
 * spaces. Configure tests give gdctl a response per argument pattern, sometimes a sequence used
 * one call after another, and check the order of show, set --verify and set calls and the log
 * lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "common/output/gnome_backend.h"
#include "common/output/setup_display_output.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OutputTest;

// Consecutive spaces never produce empty words, so the trailing spaces where string literals are
// joined do not add empty arguments.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// Logical size is 2880 / 2 by 1800 / 2 = 1440 x 900 at the origin.
GnomeDisplayState laptop_panel() {
    GnomeDisplayState state;
    state.logical_monitors.push_back({.monitors = {"eDP-1"}, .scale = "2", .transform = "normal", .x = 0, .y = 0, .primary = true});
    state.current_modes["eDP-1"] = "2880x1800@60.000";
    return state;
}

// The same panel as gdctl show prints it, for tests where setup_display_output parses the state
// itself.
constexpr const char* kPanelShow =
    "Monitors:\n"
    "├──Monitor eDP-1 (Built-in display)\n"
    "│  ├──Current mode\n"
    "│  │   └──2880x1800@60.000\n"
    "Logical monitors:\n"
    "└──Logical monitor #1\n"
    "   ├──Position: (0, 0)\n"
    "   ├──Scale: 2\n"
    "   ├──Transform: normal\n"
    "   ├──Primary: yes\n"
    "   └──Monitors: (1)\n"
    "       └──eDP-1 (Built-in display)\n";

TEST(GnomeLayout, VirtualOutputRightOfAScaledPanel) {
    // The virtual output goes at x = 2880 / 2 = 1440, the anchor's current-mode width divided by
    // its scale. Its own scale is printed with six decimals, while the panel's scale is passed as
    // stored.
    const auto args = gnome_gdctl_configure_args_for_virtual_mode(laptop_panel(), "DVI-I-1", "extend", "right", 1.0f,
                                                                  "1920x1080@60.000", 1920, 1080);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, split("set --layout-mode logical --logical-monitor --primary --scale 2 --transform normal --x 0 --y 0 "
                           "--monitor eDP-1 --mode 2880x1800@60.000 --logical-monitor --x 1440 --y 0 --scale 1.000000 "
                           "--monitor DVI-I-1 --mode 1920x1080@60.000"));
}

TEST(GnomeLayout, LeftPlacementShiftsTheLayoutToTheOrigin) {
    // Left would put the virtual output at x = -1920, so the whole layout shifts right by 1920:
    // the panel moves to 1920 and the virtual output to 0.
    const auto args = gnome_gdctl_configure_args_for_virtual_mode(laptop_panel(), "DVI-I-1", "extend", "left", 1.0f,
                                                                  "1920x1080@60.000", 1920, 1080);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, split("set --layout-mode logical --logical-monitor --primary --scale 2 --transform normal --x 1920 --y 0 "
                           "--monitor eDP-1 --mode 2880x1800@60.000 --logical-monitor --x 0 --y 0 --scale 1.000000 "
                           "--monitor DVI-I-1 --mode 1920x1080@60.000"));
}

TEST(GnomeLayout, AnchorSizeAndVirtualSizeRules) {
    // No current mode for the anchor: 1920x1080 as it is, not divided by its scale. The virtual
    // size comes from the mode string, divided by the snapped scale.
    GnomeDisplayState state;
    state.logical_monitors.push_back({.monitors = {"HDMI-1"}, .scale = "2", .x = 100, .y = -50});
    // HDMI-1's (100, -50) is moved to the origin, and its height of 1080 puts the virtual output
    // at y 1080. The 1, 1 size arguments do not matter here because a mode is given.
    const auto below = gnome_gdctl_configure_args_for_virtual_mode(state, "DVI-I-1", "extend", "below", 2.0f, "2560x1600@60", 1, 1);
    ASSERT_TRUE(below);
    EXPECT_EQ(*below, split("set --layout-mode logical --logical-monitor --scale 2 --transform normal --x 0 --y 0 --monitor HDMI-1 "
                            "--logical-monitor --x 0 --y 1080 --scale 2.000000 --monitor DVI-I-1 --mode 2560x1600@60"));
    // With no mode, the size is 2560 x 1600 / 2 = 1280 x 800, so the virtual output sits at y 0,
    // HDMI-1 moves down to y 800, and no --mode is emitted for DVI-I-1.
    const auto above = gnome_gdctl_configure_args_for_virtual_mode(state, "DVI-I-1", "extend", "above", 2.0f, std::nullopt, 2560, 1600);
    ASSERT_TRUE(above);
    EXPECT_EQ(*above, split("set --layout-mode logical --logical-monitor --scale 2 --transform normal --x 0 --y 800 --monitor HDMI-1 "
                            "--logical-monitor --x 0 --y 0 --scale 2.000000 --monitor DVI-I-1"));
}

TEST(GnomeLayout, AnchorPrefersThePrimaryAndSkipsTheVirtualOutput) {
    GnomeDisplayState state;
    state.logical_monitors.push_back({.monitors = {"DVI-I-1"}, .scale = "1", .x = 0, .y = 0, .primary = true});
    state.logical_monitors.push_back({.monitors = {"DP-1"}, .scale = "1", .x = 0, .y = 0});
    state.logical_monitors.push_back({.monitors = {"HDMI-1"}, .scale = "1", .x = 1920, .y = 0, .primary = true});
    state.current_modes = {{"DP-1", "1920x1080@60"}, {"HDMI-1", "2560x1440@60"}, {"DVI-I-1", "1280x800@60"}};
    // DVI-I-1 is the output being placed, so its entry and its primary flag are skipped. Among the
    // rest, primary HDMI-1 is the anchor even though DP-1 comes first.
    const auto args = gnome_gdctl_configure_args_for_virtual_mode(state, "DVI-I-1", "extend", "right", 1.0f, std::nullopt, 1280, 800);
    ASSERT_TRUE(args);
    // The old virtual logical monitor is replaced; the anchor is HDMI-1 (primary), so x = 1920 + 2560.
    EXPECT_EQ(*args, split("set --layout-mode logical --logical-monitor --scale 1 --transform normal --x 0 --y 0 --monitor DP-1 "
                           "--mode 1920x1080@60 --logical-monitor --primary --scale 1 --transform normal --x 1920 --y 0 "
                           "--monitor HDMI-1 --mode 2560x1440@60 --logical-monitor --x 4480 --y 0 --scale 1.000000 --monitor DVI-I-1"));
}

TEST(GnomeLayout, NothingToBuild) {
    GnomeDisplayState only_virtual;
    only_virtual.logical_monitors.push_back({.monitors = {"DVI-I-1"}, .primary = true});
    // Only the virtual output is listed, so there is no anchor and no arguments.
    EXPECT_FALSE(gnome_gdctl_configure_args_for_virtual_mode(only_virtual, "DVI-I-1", "extend", "right", 1.0f, std::nullopt, 1, 1));
    // Mirror mode has no layout to build here.
    EXPECT_FALSE(gnome_gdctl_configure_args_for_virtual_mode(laptop_panel(), "DVI-I-1", "mirror", "right", 1.0f, std::nullopt, 1, 1));
    GnomeDisplayState empty_first;  // an empty monitor list ends the anchor search
    empty_first.logical_monitors.push_back({.primary = true});
    empty_first.logical_monitors.push_back({.monitors = {"eDP-1"}});
    EXPECT_FALSE(gnome_gdctl_configure_args_for_virtual_mode(empty_first, "DVI-I-1", "extend", "right", 1.0f, std::nullopt, 1, 1));
}

TEST(GnomeLayout, ScaleSnapsToQuarterSteps) {
    struct Case {
        float scale, snapped;
    };
    const std::vector<Case> cases = {{1.1f, 1.0f}, {1.3f, 1.25f}, {5.0f, 1.0f}, {0.5f, 1.0f}, {2.0f, 2.0f},
                                     {1.75f, 1.75f}, {4.0f, 4.0f}, {std::nanf(""), 1.0f}};
    // Values snap to the nearest quarter: 1.1 becomes 1.0 and 1.3 becomes 1.25. 0.5, 5 and NaN all
    // become 1, while 4 is kept.
    for (const auto& c : cases) EXPECT_EQ(snap_gnome_scale(c.scale), c.snapped) << c.scale;
}

// The real monitors keep their places relative to each other; the layout as a whole moves so
// that its top-left corner is 0,0, the only layout mutter accepts.
TEST(GnomeLayout, TeardownLayoutKeepsRealMonitorsInPlaceFromTheOrigin) {
    auto state = laptop_panel();
    state.logical_monitors.push_back({.monitors = {"DVI-I-1"}, .scale = "1", .x = 1440, .y = 0});
    state.logical_monitors.push_back({.monitors = {"HDMI-1"}, .scale = "1.5", .transform = "90", .x = -1200, .y = -300});
    // HDMI-1 is furthest left and up at (-1200, -300), so every monitor moves by +1200, +300.
    // DVI-I-1 is dropped, and HDMI-1 gets no --mode because current_modes has none for it.
    const auto args = gnome_gdctl_args_without(state, "DVI-I-1");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, split("set --layout-mode logical --logical-monitor --primary --scale 2 --transform normal --x 1200 --y 300 "
                           "--monitor eDP-1 --mode 2880x1800@60.000 --logical-monitor --scale 1.5 --transform 90 --x 0 "
                           "--y 0 --monitor HDMI-1"));
}

struct GnomeConfigureTest : ::testing::Test {
    // Scale 1, extend to the right at 60 fps. gsettings is registered because a configure run sets
    // mutter's experimental feature through it.
    GnomeConfigureTest() {
        t.backend = DisplayBackend::GnomeMutter;
        t.settings = {.display_scale = 1.0f, .display_mode = "extend", .display_placement = "right", .fps = 60};
        t.tools.add("gsettings");
    }
    OutputTest t;
};

TEST_F(GnomeConfigureTest, PostponedUntilTheSafetyDelayHasPassed) {
    // With the initial configuration not yet applied, the first run is only logged as postponed
    // and no tool is called.
    GNOME_INITIAL_CONFIG_APPLIED = false;
    setup_display_output(t.env, 1920, 1080);
    EXPECT_TRUE(t.logs.contains("GNOME/Mutter initial configuration postponed to run with safety delay."));
    EXPECT_THAT(t.tools.call_lines(), IsEmpty());
}

TEST_F(GnomeConfigureTest, VerifiesEachCandidateBeforeApplyingIt) {
    // show, verify of the three-decimal mode (refused), verify of the integer mode, apply, show.
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.stdout_text = kPanelShow}}},
                                       {"^set --verify .*--mode 1920x1080@60\\.000$", {{.stderr_text = "mode not supported", .exit_code = 1}}},
                                       {"^set ", {{}}}});
    setup_display_output(t.env, 1920, 1080);
    const auto gdctl = t.lines_of("gdctl");
    ASSERT_EQ(gdctl.size(), 5u);
    EXPECT_EQ(gdctl[0], "gdctl show");
    EXPECT_TRUE(gdctl[1].starts_with("gdctl set --verify --layout-mode logical")) << gdctl[1];
    EXPECT_TRUE(gdctl[1].ends_with("--monitor DVI-I-1 --mode 1920x1080@60.000")) << gdctl[1];
    EXPECT_TRUE(gdctl[2].ends_with("--monitor DVI-I-1 --mode 1920x1080@60")) << gdctl[2];
    // Swapping the "set" prefix for "set --verify" makes the apply identical to the accepted
    // verify, so the layout applied is the one that passed.
    EXPECT_EQ("gdctl set --verify" + gdctl[3].substr(std::string("gdctl set").size()), gdctl[2]);
    EXPECT_EQ(t.lines_of("gsettings"),
              std::vector<std::string>{"gsettings set org.gnome.mutter experimental-features ['scale-monitor-framebuffer']"});
    // Only the refused verify is logged as a gdctl failure.
    EXPECT_EQ(t.logs.count_containing("gdctl failed (args: [\"set\", \"--verify\""), 1);
    EXPECT_TRUE(t.logs.contains("Configured GNOME virtual output via gdctl."));
}

// mutter names a mode by the rate its timing gives (59.950 for 60): when the output already runs
// in the requested mode, that name is tried first and no refused name is tried before it.
TEST(GnomeConfigure, TheCompositorsNameForTheRequestedModeGoesFirst) {
    struct Case {
        std::string current, first_tried;
    };
    // A current mode of the requested size whose rate rounds to 60 is tried first. 59.400, 30.000,
    // another size or a missing rate fall back to the requested 60.000 name.
    const std::vector<Case> cases = {
        {"1920x1080@59.950", "1920x1080@59.950"},  // its own name for 60 Hz
        {"1920x1080@60.400", "1920x1080@60.400"},
        {"1920x1080@59.400", "1920x1080@60.000"},  // another rate
        {"1920x1080@30.000", "1920x1080@60.000"},
        {"1280x720@59.950", "1920x1080@60.000"},  // another size
        {"1920x1080@", "1920x1080@60.000"},       // no rate
    };
    for (const auto& c : cases) {
        OutputTest t;
        t.backend = DisplayBackend::GnomeMutter;
        t.settings = {.display_scale = 1.0f, .display_mode = "extend", .display_placement = "right", .fps = 60};
        t.tools.add("gsettings");
        std::string show = kPanelShow;
        // Adds the virtual monitor with the case's current mode at the end of the Monitors
        // section, before the logical monitors.
        show.insert(show.find("Logical monitors:"), "├──Monitor DVI-I-1 (Virtual)\n│  ├──Current mode\n│  │   └──" + c.current + "\n");
        t.tools.add_by_arguments("gdctl", {{"^show$", {{.stdout_text = show}}}, {"^set ", {{}}}});
        setup_display_output(t.env, 1920, 1080);
        const auto gdctl = t.lines_of("gdctl");
        // show, one accepted verify, the apply, and a final show; no refused name comes before the
        // accepted one.
        ASSERT_EQ(gdctl.size(), 4u) << c.current;
        EXPECT_TRUE(gdctl[1].starts_with("gdctl set --verify")) << gdctl[1];
        EXPECT_TRUE(gdctl[1].ends_with("--monitor DVI-I-1 --mode " + c.first_tried)) << c.current << ": " << gdctl[1];
        EXPECT_EQ("gdctl set --verify" + gdctl[2].substr(std::string("gdctl set").size()), gdctl[1]);
    }
}

TEST_F(GnomeConfigureTest, AStateQueryThatFailsOnceIsAskedAgain) {
    // The first show times out and the second answers, so the state query is repeated instead of
    // falling back to the compositor-managed message.
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.stderr_text = "Timed out", .exit_code = 1}, {.stdout_text = kPanelShow}}},
                                       {"^set ", {{}}}});
    setup_display_output(t.env, 1920, 1080);
    const auto gdctl = t.lines_of("gdctl");
    ASSERT_EQ(gdctl.size(), 5u);
    EXPECT_EQ(gdctl[0], "gdctl show");
    EXPECT_EQ(gdctl[1], "gdctl show");
    EXPECT_TRUE(gdctl[2].starts_with("gdctl set --verify")) << gdctl[2];
    EXPECT_TRUE(t.logs.contains("Configured GNOME virtual output via gdctl."));
    EXPECT_FALSE(t.logs.contains("GNOME display configuration is compositor-managed"));
}

TEST_F(GnomeConfigureTest, ReportsTheModeTheCompositorChose) {
    // Before the layout is applied, and after it.
    t.tools.add_by_arguments(
        "gdctl", {{"^show$",
                   {{.stdout_text = kPanelShow},
                    {.stdout_text = "Monitors:\n├──Monitor DVI-I-1 (Virtual)\n│  ├──Current mode\n│  │   └──1920x1080@59.950\n"}}},
                  {"^set ", {{}}}});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_TRUE(t.logs.contains("GNOME applied virtual output DVI-I-1 using compositor mode '1920x1080@59.950'."));
}

TEST_F(GnomeConfigureTest, UnreliableScaleIsSnappedWithAWarning) {
    t.settings.display_scale = 1.1f;
    // With gdctl exiting 1 there is no monitor state, so this run ends at the compositor-managed
    // message.
    t.tools.add("gdctl", {.exit_code = 1});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_TRUE(t.logs.contains("GNOME display configuration is compositor-managed; gdctl is unavailable or did not return monitor state."));
    // Now show returns the panel, so the run gets as far as snapping 1.1 to 1.0 with the warning.
    t.tools.add("gdctl", {.stdout_text = kPanelShow});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_TRUE(t.logs.contains("GNOME requested virtual display scale 1.100 is unreliable; using 1.000 instead."));
}

TEST_F(GnomeConfigureTest, EveryCandidateRefused) {
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.stdout_text = kPanelShow}}}, {"^set ", {{.exit_code = 1}}}});
    setup_display_output(t.env, 1920, 1080);
    // Candidates: @60.000, @60, and no mode; each verify refused, nothing applied.
    const auto gdctl = t.lines_of("gdctl");
    // show plus three refused verifies; no apply and no second show follow.
    ASSERT_EQ(gdctl.size(), 4u);
    for (std::size_t i = 1; i < gdctl.size(); ++i) EXPECT_TRUE(gdctl[i].starts_with("gdctl set --verify")) << gdctl[i];
    EXPECT_TRUE(t.logs.contains("GNOME gdctl did not accept the virtual output layout for DVI-I-1 at requested 1920x1080 @ 60Hz."));
}

TEST_F(GnomeConfigureTest, MirrorCannotBeBuilt) {
    t.settings.display_mode = "mirror";
    t.tools.add("gdctl", {.stdout_text = kPanelShow});
    t.tools.add("pkill");
    setup_display_output(t.env, 1920, 1080);
    // Only show runs: the layout cannot be built for mirror, so neither verify nor set is called.
    EXPECT_TRUE(t.logs.contains("GNOME gdctl configuration could not be built for mode 'mirror'; leaving compositor-managed layout unchanged."));
    EXPECT_TRUE(t.logs.contains("Mirror mode is not yet managed for this Wayland compositor backend."));
    EXPECT_THAT(t.lines_of("gdctl"), ElementsAre("gdctl show"));
}

TEST(GnomeDrm, ConnectorStatusFromTheKernel) {
    OutputTest t;
    // The status file sits under <card>-<connector>. Whitespace around the word is ignored, and a
    // missing directory or entry gives nullopt rather than false.
    EXPECT_EQ(gnome_drm_connector_status_now(t.env.drm_class_dir, "DVI-I-1"), std::nullopt);  // no directory
    lumenfold::testing::write_file(t.env.drm_class_dir / "card0-HDMI-A-1/status", "connected\n");
    EXPECT_EQ(gnome_drm_connector_status_now(t.env.drm_class_dir, "DVI-I-1"), std::nullopt);  // no entry
    lumenfold::testing::write_file(t.env.drm_class_dir / "card1-DVI-I-1/status", "disconnected\n");
    EXPECT_EQ(gnome_drm_connector_status_now(t.env.drm_class_dir, "DVI-I-1"), false);
    lumenfold::testing::write_file(t.env.drm_class_dir / "card1-DVI-I-1/status", " connected \n");
    EXPECT_EQ(gnome_drm_connector_status_now(t.env.drm_class_dir, "DVI-I-1"), true);
}

TEST(GnomeDeferredActivation, HotplugEveryFourthAttemptWhileOnlyTheKernelSeesTheOutput) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    lumenfold::testing::write_file(t.env.drm_class_dir / "card1-DVI-I-1/status", "connected\n");
    t.tools.add("gdctl", {.stdout_text = kPanelShow});
    t.tools.add("udevadm");
    // The kernel says connected, but gdctl show never lists DVI-I-1. That gives 40 attempts with a
    // 250 ms pause each, and a udevadm change trigger on every fourth attempt: 1, 5, ..., 37, 10
    // in all.
    run_gnome_output_activation_retry(t.env, 1920, 1080);
    const auto trigger = "udevadm trigger --action=change " + (t.env.drm_class_dir / "card1-DVI-I-1").string();
    EXPECT_EQ(t.lines_of("udevadm"), std::vector<std::string>(10, trigger));  // attempts 1, 5, ..., 37
    EXPECT_EQ(t.clock.sleeps(), std::vector<long long>(40, 250));
    EXPECT_EQ(t.logs.count_containing("Triggered DRM hotplug rescan for GNOME via "), 10);
    EXPECT_TRUE(t.logs.contains("GNOME compositor never exposed DVI-I-1 to gdctl during deferred activation retries."));
}

TEST(GnomeDeferredActivation, DetectedOutputHandsOverToEnsureActive) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    GNOME_INITIAL_CONFIG_APPLIED = false;
    const std::string listed = std::string(kPanelShow) + "└──Logical monitor #2\n   └──Monitors: (1)\n       └──DVI-I-1 (Virtual)\n";
    // mutter does not answer at first, then lists the monitor.
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.exit_code = 1}, {.stdout_text = listed}}}, {"^set ", {{}}}});
    // The udevadm failure on attempt 1 is logged once and does not stop the retries.
    t.tools.add("udevadm", {.stderr_text = "permission denied", .exit_code = 1});
    lumenfold::testing::write_file(t.env.drm_class_dir / "card1-DVI-I-1/status", "connected\n");
    // After detection, ensure-active reads the connector's identity from gdbus and the mapping
    // from gsettings to map touch and stylus input to DVI-I-1.
    t.tools.add("gdbus", {.stdout_text = "([('DVI-I-1', 'LFD', 'Virtual', '0001')],)"});
    t.tools.add("gsettings", {.stdout_text = "['LFD', 'Virtual', '0001']"});
    run_gnome_output_activation_retry(t.env, 1920, 1080);
    EXPECT_EQ(t.logs.count_containing("udevadm trigger for DVI-I-1 failed: permission denied"), 1);
    EXPECT_TRUE(t.logs.contains("Display device DVI-I-1 detected by gdctl after 2 deferred activation attempts."));
    EXPECT_TRUE(t.logs.contains("Mapped GNOME touch and stylus devices to DVI-I-1"));
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(250, 250));  // one retry pause, then ensure-active's first pause
}

}  // namespace
}  // namespace lumenfold::output
