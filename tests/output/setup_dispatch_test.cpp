/*
 * Checks the output layer at two levels: pure helpers that derive scale, logical size, position,
 * output name and activity from numbers and tool text, and the setup paths that run display tools.
 * Each setup test builds a fresh OutputTest, puts only the tools it needs on PATH, adjusts
 * backend, settings and geometries, calls the code, then compares tool command lines, tool
 * environments, recorded pauses and log lines. GNOME tests clear GNOME_INITIAL_CONFIG_APPLIED to
 * reach the postponed path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/output/ensure_active.h"
#include "common/output/setup_display_output.h"
#include "common/output/setup_threads.h"
#include "common/output/setup_values.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OutputTest;

// The scale survives only for a Wayland session or, failing that, a non-blank Wayland socket name:
// an x11 session drops it even with a socket, and a display of two spaces counts as none.
TEST(SetupValues, ScaleIsForcedToOneWithoutAScalingSession) {
    struct Case {
        std::string session_type, wayland_display;
        float expected;
    };
    const std::vector<Case> cases = {
        {"x11", "wayland-0", 1.0f},     // X11 never scales
        {"wayland", "", 2.0f},          // a Wayland session keeps the scale
        {"tty", "  ", 1.0f},            // neither, and no Wayland socket
        {"unknown", "wayland-0", 2.0f}, // neither, but a Wayland socket
    };
    for (const auto& c : cases) {
        UserContext context;
        context.session_type = c.session_type;
        context.wayland_display = c.wayland_display;
        EXPECT_EQ(effective_scale(2.0f, context), c.expected) << c.session_type << " '" << c.wayland_display << "'";
    }
    // scale_text prints six decimals, the form that appears in wlr-randr arguments and log lines.
    EXPECT_EQ(scale_text(1.5f), "1.500000");
    EXPECT_EQ(scale_text(0.0f), "0.000000");
}

TEST(SetupValues, LogicalSizeRoundsAndSaturates) {
    // Each side is divided by the scale and rounded: 1366/1.25 = 1092.8 gives 1093 and 768/1.25 =
    // 614.4 gives 614; a scale of zero or below leaves the size as given.
    EXPECT_EQ(logical_size_for_scale(1920, 1080, 1.5f), (LogicalSize{1280, 720}));
    EXPECT_EQ(logical_size_for_scale(1920, 1080, 0.0f), (LogicalSize{1920, 1080}));
    EXPECT_EQ(logical_size_for_scale(1920, 1080, -2.0f), (LogicalSize{1920, 1080}));
    EXPECT_EQ(logical_size_for_scale(1366, 768, 1.25f), (LogicalSize{1093, 614}));
    EXPECT_EQ(logical_size_for_scale(1, 1, 4.0f), (LogicalSize{1, 1}));  // at least 1
    // 4294967295/0.5 exceeds int and is capped at 2147483647, while 2/0.5 gives 4.
    EXPECT_EQ(logical_size_for_scale(4294967295u, 2, 0.5f), (LogicalSize{2147483647, 4}));
}

TEST(SetupValues, PlacementBesideTheAnchorDisplay) {
    const DisplayGeometry anchor{.x = 0, .y = 0, .width = 2560, .height = 1440};
    struct Case {
        std::string placement;
        Position expected;
    };
    const std::vector<Case> cases = {
        {"right", {2560, 0}}, {"above", {0, -720}}, {"below", {0, 1440}}, {"left", {-1280, 0}}, {"diagonal", {-1280, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(position_beside(anchor, c.placement, 1280, 720), c.expected) << c.placement;
}

TEST(SetupValues, VirtualOutputNameFromXrandrListing) {
    // An output line naming a DVI-I-1 variant wins whether connected or disconnected; with none,
    // or only a Screen header mentioning it, the default DVI-I-1 comes back.
    EXPECT_EQ(virtual_output_name_from_xrandr("eDP-1 connected primary 1920x1080+0+0\nDVI-I-1-1 connected 1920x1200+1920+0 (normal)\n"),
              "DVI-I-1-1");
    EXPECT_EQ(virtual_output_name_from_xrandr("DVI-I-1-1 disconnected (normal left)\n"), "DVI-I-1-1");
    EXPECT_EQ(virtual_output_name_from_xrandr("eDP-1 connected primary 1920x1080+0+0\n"), "DVI-I-1");
    EXPECT_EQ(virtual_output_name_from_xrandr("Screen 0: DVI-I-1 minimum 8 x 8\n"), "DVI-I-1");  // not an output line
}

TEST(SetupDisplayOutput, ExtendOnWlrootsPlacesAndScalesTheLogicalSize) {
    OutputTest t({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"});
    t.tools.add("wlr-randr");
    // 1920x1080 at scale 1.5 gives a 1280x720 logical size; right of the 2560-wide anchor that
    // lands at 2560,0, while wlr-randr still receives the physical mode.
    t.settings = {.display_scale = 1.5f, .display_mode = "extend", .display_placement = "right", .fps = 60};
    t.anchor = {.x = 0, .y = 0, .width = 2560, .height = 1440};
    setup_display_output(t.env, 1920, 1080);
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("wlr-randr --output DVI-I-1 --on --mode 1920x1080 --pos 2560,0 --scale 1.500000"));
    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR are taken from the fixture's user context, not from the
    // test process.
    EXPECT_EQ(t.tools.calls()[0].env.at("WAYLAND_DISPLAY"), "wayland-1");
    EXPECT_EQ(t.tools.calls()[0].env.at("XDG_RUNTIME_DIR"), t.context.runtime_dir);
    EXPECT_TRUE(t.logs.contains(
        "Configuring display backend wlroots for DVI-I-1 with resolution 1920x1080 at position 2560,0 and scale 1.500000"));
    EXPECT_TRUE(t.logs.contains("Anchoring virtual output right of real display at 0,0 2560x1440; virtual logical size 1280x720, "
                                "position 2560,0"));
}

TEST(SetupDisplayOutput, X11SessionIgnoresTheConfiguredScale) {
    OutputTest t;
    t.backend = DisplayBackend::X11;
    t.context.session_type = "x11";
    t.context.display = ":0";
    t.settings.display_scale = 2.0f;
    t.tools.add("xrandr", {.stdout_text = "eDP-1 connected primary 1920x1080+0+0\nDVI-I-1 disconnected\n  1920x1080 60.00\n"});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_EQ(t.logs.count_containing("and scale 1.000000"), 1);
    // back() skips earlier xrandr calls such as the listing; the output is placed relative to
    // eDP-1, the primary in that listing.
    EXPECT_EQ(t.lines_of("xrandr").back(), "xrandr --output DVI-I-1 --mode 1920x1080 --left-of eDP-1");
}

TEST(SetupDisplayOutput, MirrorOnWlrootsRestartsWlMirrorEveryTime) {
    OutputTest t({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"});
    t.settings.display_mode = "mirror";
    t.settings.display_placement = "right";
    // Mirror mode puts the output at the primary display's origin 100,50 and takes the source,
    // HDMI-A-1, from the wlr-randr listing.
    t.primary = {.x = 100, .y = 50, .width = 1920, .height = 1080};
    t.tools.add("wlr-randr", {.stdout_text = "HDMI-A-1 \"Monitor\"\n  Enabled: yes\nDVI-I-1 \"Virtual\"\n  Enabled: yes\n"});
    t.tools.add("pkill", {.exit_code = 1});  // nothing to stop
    t.tools.add("wl-mirror");
    // pkill's exit code 1 does not stop setup, and the second call repeats the whole
    // stop-then-spawn sequence, each followed by one 200 ms pause.
    setup_display_output(t.env, 1280, 800);
    setup_display_output(t.env, 1280, 800);
    std::vector<std::string> mirror_calls;
    for (const auto& line : t.tools.call_lines())
        if (!line.starts_with("wlr-randr")) mirror_calls.push_back(line);
    // Each setup stops every earlier mirror of the user before starting its own.
    EXPECT_THAT(mirror_calls, ElementsAre("pkill -u 1000 -x wl-mirror", "wl-mirror --fullscreen-output DVI-I-1 HDMI-A-1",
                                          "pkill -u 1000 -x wl-mirror", "wl-mirror --fullscreen-output DVI-I-1 HDMI-A-1"));
    EXPECT_EQ(t.lines_of("wlr-randr")[0], "wlr-randr --output DVI-I-1 --on --mode 1280x800 --pos 100,50 --scale 1.000000");
    EXPECT_EQ(t.tools.calls("wl-mirror")[0].env.at("WAYLAND_DISPLAY"), "wayland-1");
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(200, 200));
    EXPECT_EQ(t.logs.count_containing("Spawned wl-mirror in background for mirroring."), 2);
    EXPECT_EQ(t.logs.count_containing("Anchoring virtual output"), 0);  // mirror ignores the placement
}

TEST(SetupDisplayOutput, MirrorWithoutWlMirrorLogsTheSpawnFailure) {
    OutputTest t;
    t.settings.display_mode = "mirror";
    t.tools.add("wlr-randr");
    // wl-mirror is not added, so it cannot be started from PATH and the spawn failure is logged
    // once.
    t.tools.add("pkill");
    setup_display_output(t.env, 1280, 800);
    EXPECT_EQ(t.logs.count_containing("Failed to spawn wl-mirror: "), 1);
}

TEST(SetupDisplayOutput, BackendsWithoutAToolOnlyLog) {
    struct Case {
        DisplayBackend backend;
        std::string mode, expected_log;
    };
    const std::vector<Case> cases = {
        {DisplayBackend::WaylandGeneric, "extend",
         "Compositor-managed session detected for backend wayland-generic. Leaving DVI-I-1 setup to the compositor."},
        {DisplayBackend::WaylandGeneric, "mirror", "Mirror mode is not yet managed for this Wayland compositor backend."},
        {DisplayBackend::Unknown, "mirror", "Could not detect a supported display backend."},
    };
    // No tools are added, so an empty call list shows these backends only log and try no command.
    for (const auto& c : cases) {
        OutputTest t;
        t.backend = c.backend;
        t.settings.display_mode = c.mode;
        setup_display_output(t.env, 1920, 1080);
        EXPECT_TRUE(t.logs.contains(c.expected_log)) << c.expected_log;
        EXPECT_THAT(t.tools.call_lines(), IsEmpty());
    }
}

TEST(EnsureDisplayOutputActive, WlrootsIsActiveAfterOneSetup) {
    OutputTest t;
    t.tools.add("wlr-randr");
    ensure_display_output_active(t.env, 1920, 1080);
    // One 250 ms pause and a single wlr-randr run: on wlroots the first setup is enough, and no
    // activity message is logged.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(250));
    EXPECT_EQ(t.lines_of("wlr-randr").size(), 1u);
    EXPECT_EQ(t.logs.count_containing("became active"), 0);
    // The mapping was tried (sway's socket is absent, so no tool ran); the input channel's own
    // tries are the ones that report the outcome.
    EXPECT_EQ(t.lines_of("swaymsg").size(), 0u);
    EXPECT_EQ(t.logs.count_containing("Could not apply compositor-specific touch/stylus mapping"), 0);
}

// GNOME before its safety delay only postpones, so each attempt is one "gdctl show" check.
TEST(EnsureDisplayOutputActive, ReappliesWithGrowingPausesUntilGnomeListsTheOutput) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    GNOME_INITIAL_CONFIG_APPLIED = false;
    const std::string without = "Logical monitors:\n└──Logical monitor #1\n   ├──Monitors: (1)\n   │   └──eDP-1 (Built-in)\n";
    const std::string with = without + "└──Logical monitor #2\n   ├──Monitors: (1)\n   │   └──DVI-I-1 (Virtual)\n";
    // show calls get the three listings in turn, so DVI-I-1 first appears on the third check; set
    // calls get one empty answer.
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.stdout_text = without}, {.stdout_text = without}, {.stdout_text = with}}},
                                       {"^set ", {{}}}});
    t.tools.add("gdbus", {.stdout_text = "([('DVI-I-1', 'LFD', 'Virtual Display', '0001')],)"});
    t.tools.add("gsettings", {.stdout_text = "['LFD', 'Virtual Display', '0001']\n"});
    ensure_display_output_active(t.env, 1920, 1080);
    // Pauses grow by 150 ms per attempt, 250, 400, 550, and the gdbus and gsettings answers let
    // the touch mapping succeed once the output is listed.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(250, 400, 550));
    EXPECT_EQ(t.logs.count_containing("is still not active on gnome-mutter after attempt"), 2);
    EXPECT_TRUE(t.logs.contains("Virtual output DVI-I-1 became active on gnome-mutter after 3 configuration attempts."));
    EXPECT_TRUE(t.logs.contains("Mapped GNOME touch and stylus devices to DVI-I-1"));
}

TEST(EnsureDisplayOutputActive, GivesUpAfterFourAttemptsWithoutMapping) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    GNOME_INITIAL_CONFIG_APPLIED = false;
    t.tools.add("gdctl", {.stdout_text = "Logical monitors:\n└──Logical monitor #1\n   ├──Monitors: (1)\n   │   └──eDP-1\n"});
    t.tools.add("gdbus");
    ensure_display_output_active(t.env, 1920, 1080);
    // Four attempts pausing 250 to 700 ms, then it stops; gdbus never runs, so no touch mapping is
    // tried for an output that never appeared.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(250, 400, 550, 700));
    EXPECT_TRUE(t.logs.contains("Virtual output DVI-I-1 is still not active on gnome-mutter after attempt 4. Reapplying configuration."));
    EXPECT_THAT(t.tools.calls("gdbus"), IsEmpty());
}

TEST(OutputActivity, XrandrNeedsAConnectedLineWithACurrentGeometry) {
    EXPECT_TRUE(xrandr_shows_active("DVI-I-1 connected 1920x1080+2560+0 (normal left)\n"));
    EXPECT_TRUE(xrandr_shows_active("DVI-I-1-1 connected primary 1920x1080+0+0\n"));
    EXPECT_FALSE(xrandr_shows_active("DVI-I-1 connected (normal left inverted)\n"));
    EXPECT_FALSE(xrandr_shows_active("DVI-I-1 disconnected 1920x1080+0+0\n"));
    // DVI-I-1-1 counts as the output but DVI-I-10 does not, and a connected line without a WxH+X+Y
    // geometry is inactive.
    EXPECT_FALSE(xrandr_shows_active("DVI-I-10 connected 1920x1080+0+0\n"));
}

TEST(SetupThreads, MissingDeviceOnGnomeStartsTheDeferredActivation) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    t.run_threads_inline = false;
    GNOME_INITIAL_CONFIG_APPLIED = false;
    // The device check always fails; with threads deferred, the activation body waits in
    // t.deferred under an empty name instead of running.
    run_display_setup(t.env, 1920, 1080, [] { return false; });
    EXPECT_TRUE(t.logs.contains("Compositor did not detect DVI-I-1 virtual display device within 500ms."));
    ASSERT_EQ(t.deferred.size(), 1u);
    EXPECT_EQ(t.deferred[0].name, "");
    EXPECT_TRUE(t.logs.contains("GNOME/Mutter initial configuration postponed to run with safety delay."));
}

TEST(SetupThreads, GnomeSafetyDelayWaitsThenAppliesTheFirstLayout) {
    OutputTest t;
    t.backend = DisplayBackend::GnomeMutter;
    GNOME_INITIAL_CONFIG_APPLIED = false;
    t.tools.add("gsettings");
    t.tools.add("gdctl", {.exit_code = 1});
    run_gnome_safety_delay(t.env, 1920, 1080);
    // One 2000 ms pause precedes the first layout, and the flag is set even though gdctl exits 1.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(2000));
    EXPECT_TRUE(GNOME_INITIAL_CONFIG_APPLIED.load());
    EXPECT_TRUE(t.logs.contains("Safety delay complete. Applying initial GNOME display configuration..."));
    // The setup that follows is a real one: it asks gdctl for the layout, twice as gdctl fails.
    EXPECT_EQ(t.lines_of("gdctl"), (std::vector<std::string>{"gdctl show", "gdctl show"}));
}

}  // namespace
}  // namespace lumenfold::output
