/*
 * Tests disable_virtual_output for each display backend. Each case sets t.backend and gives the
 * fake tools canned stdout, stderr and exit codes. It then checks the exact command lines the
 * fakes recorded and the log lines written. GNOME cases feed a gdctl show listing and expect a
 * rebuilt layout to be verified before it is applied. Niri cases also read the config file written
 * under the fake home. Recorded calls build up across a case until clear_calls resets them, so a
 * case that switches backend clears them first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/output/niri_config.h"
#include "common/output/teardown.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using lumenfold::testing::read_file;
using testing::OutputTest;

// Canned gdctl show listing. The panel eDP-1 is logical monitor 1 at (0, 0), scale 2 and primary.
// The virtual DVI-I-1 is logical monitor 2 at (1440, 0), which is the panel's 2880 pixel width
// divided by its scale of 2.
constexpr const char* kPanelAndVirtual =
    "Monitors:\n"
    "├──Monitor eDP-1 (Built-in display)\n"
    "│  ├──Current mode\n"
    "│  │   └──2880x1800@60.000\n"
    "└──Monitor DVI-I-1 (Virtual)\n"
    "   ├──Current mode\n"
    "   │   └──1920x1080@60.000\n"
    "Logical monitors:\n"
    "├──Logical monitor #1\n"
    "│  ├──Position: (0, 0)\n"
    "│  ├──Scale: 2\n"
    "│  ├──Transform: normal\n"
    "│  ├──Primary: yes\n"
    "│  └──Monitors: (1)\n"
    "│      └──eDP-1 (Built-in display)\n"
    "└──Logical monitor #2\n"
    "   ├──Position: (1440, 0)\n"
    "   ├──Scale: 1\n"
    "   └──Monitors: (1)\n"
    "       └──DVI-I-1 (Virtual)\n";

// Shared fixture that installs every program any teardown path may start.
struct TeardownTest : ::testing::Test {
    TeardownTest() {
        // Each tool is registered with no canned answer and succeeds by default. A case changes a
        // tool's answer by adding it again with output or an exit code.
        for (const char* tool : {"xrandr", "kscreen-doctor", "gdctl", "wlr-randr", "niri", "pkill"}) t.tools.add(tool);
    }
    OutputTest t;
};

// X11 and KDE each switch the output off with one command, and nothing follows it.
TEST_F(TeardownTest, SingleCommandOnX11AndKde) {
    t.backend = DisplayBackend::X11;
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("xrandr --output DVI-I-1 --off"));
    EXPECT_TRUE(t.logs.contains("Turning off DVI-I-1 output via xrandr..."));

    // Without this the KDE expectation would also see the xrandr call recorded above.
    t.tools.clear_calls();
    t.backend = DisplayBackend::KdeKwin;
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("kscreen-doctor output.DVI-I-1.disable"));
    EXPECT_TRUE(t.logs.contains("Turning off DVI-I-1 output via kscreen-doctor..."));
}

TEST_F(TeardownTest, GnomeLayoutWithoutTheVirtualOutputIsVerifiedThenApplied) {
    t.backend = DisplayBackend::GnomeMutter;
    t.tools.add("gdctl", {.stdout_text = kPanelAndVirtual});
    EXPECT_TRUE(disable_virtual_output(t.env));
    // The expected layout keeps only logical monitor 1 from kPanelAndVirtual, carrying over its
    // primary flag, scale, transform, position and current mode, and leaves DVI-I-1 out.
    const std::string layout = "--layout-mode logical --logical-monitor --primary --scale 2 --transform normal --x 0 --y 0 "
                               "--monitor eDP-1 --mode 2880x1800@60.000";
    // gdctl set runs first with --verify and only then for real. After that, pkill stops wl-mirror
    // processes of uid 1000, matching the name exactly because of -x.
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("gdctl show", "gdctl set --verify " + layout, "gdctl set " + layout,
                                                  "pkill -u 1000 -x wl-mirror"));
    EXPECT_TRUE(t.logs.contains("Disabled GNOME virtual output via gdctl."));
}

// The virtual output placed left of the panel: without it the panel moves back to 0,0, as
// mutter accepts only a layout whose corner is there.
TEST_F(TeardownTest, GnomeLayoutWithoutTheVirtualOutputStartsAtTheOrigin) {
    t.backend = DisplayBackend::GnomeMutter;
    std::string left_of_panel = kPanelAndVirtual;
    // The two positions are swapped: the panel moves to x 1920, the virtual output's width, and
    // the virtual output takes the origin. The lengths 16 and 19 are the lengths of the two
    // matched position strings.
    left_of_panel.replace(left_of_panel.find("Position: (0, 0)"), 16, "Position: (1920, 0)");
    left_of_panel.replace(left_of_panel.find("Position: (1440, 0)"), 19, "Position: (0, 0)");
    t.tools.add("gdctl", {.stdout_text = left_of_panel});
    ASSERT_TRUE(disable_virtual_output(t.env));
    // Contains only needs one gdctl line, whether the verify call or the real set, to show the
    // panel shifted back from x 1920 to 0.
    EXPECT_THAT(t.lines_of("gdctl"), Contains(HasSubstr("--x 0 --y 0 --monitor eDP-1")));
}

TEST_F(TeardownTest, RefusalsAndToolsThatCannotRunAreErrors) {
    t.backend = DisplayBackend::X11;
    // The trailing newline of xrandr's stderr is dropped in the error message.
    t.tools.add("xrandr", {.stderr_text = "cannot open display\n", .exit_code = 1});
    const auto refused = disable_virtual_output(t.env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "xrandr failed: cannot open display");

    t.backend = DisplayBackend::GnomeMutter;
    // A gdctl that only exits 1 makes show fail, and teardown returns an error.
    t.tools.add("gdctl", {.exit_code = 1});
    EXPECT_FALSE(disable_virtual_output(t.env));  // no layout to start from
}

// The only logical monitor holds DVI-I-1, so dropping it would leave no layout. No gdctl set runs,
// and only show and the mirror stop are recorded.
TEST_F(TeardownTest, GnomeMadeOnlyOfTheVirtualOutputIsLeftAlone) {
    t.backend = DisplayBackend::GnomeMutter;
    t.tools.add("gdctl", {.stdout_text = "Logical monitors:\n└──Logical monitor #1\n   └──Monitors: (1)\n       └──DVI-I-1\n"});
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("gdctl show", "pkill -u 1000 -x wl-mirror"));
}

TEST_F(TeardownTest, GnomeRefusedLayoutIsNotApplied) {
    t.backend = DisplayBackend::GnomeMutter;
    // add_by_arguments picks the answer by matching the argument string against each pattern: show
    // returns the listing, and any set is refused.
    t.tools.add_by_arguments("gdctl", {{"^show$", {{.stdout_text = kPanelAndVirtual}}},
                                       {"^set ", {{.stderr_text = "refused", .exit_code = 1}}}});
    const auto refused = disable_virtual_output(t.env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "GNOME refused the layout without DVI-I-1");
    // Only two gdctl calls are expected because the refused --verify ends teardown before the real
    // set. The failure is logged once with its arguments, and the success message never appears.
    EXPECT_EQ(t.lines_of("gdctl").size(), 2u);
    EXPECT_EQ(t.logs.count_containing("Disabled GNOME virtual output"), 0);
    EXPECT_EQ(t.logs.count_containing("gdctl failed (args: [\"set\", \"--verify\", \"--layout-mode\""), 1);
}

TEST_F(TeardownTest, WlrootsSwitchesOffAndStopsOnlyTheUsersMirror) {
    // An exit code of 1 from pkill does not make teardown fail.
    t.tools.add("pkill", {.exit_code = 1});  // no mirror running
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("wlr-randr --output DVI-I-1 --off", "pkill -u 1000 -x wl-mirror"));
    EXPECT_TRUE(t.logs.contains("Turning off DVI-I-1 output via wlr-randr..."));
}

// Niri reads the primary output from wlr-randr first. The file then maps tablet and touch to eDP-1
// and marks DVI-I-1 off. Niri reloads and the mirror is stopped, then wlr-randr switches the
// output off and the mirror stop runs a second time.
TEST_F(TeardownTest, NiriFilePointsInputBackAtThePrimaryOutput) {
    t.backend = DisplayBackend::Niri;
    t.tools.add("wlr-randr", {.stdout_text = "eDP-1 \"Panel\"\n  Enabled: yes\n"});
    EXPECT_TRUE(disable_virtual_output(t.env));
    const auto file = niri_output_file(t.home.path());
    EXPECT_EQ(read_file(file),
              "// Generated by LumenFold. This file is owned by the installer/runtime.\n"
              "input {\n"
              "    tablet {\n"
              "        map-to-output \"eDP-1\"\n"
              "    }\n"
              "    touch {\n"
              "        map-to-output \"eDP-1\"\n"
              "    }\n"
              "}\n"
              "\n"
              "output \"DVI-I-1\" {\n"
              "    off\n"
              "}\n");
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("wlr-randr", "niri msg action load-config-file", "pkill -u 1000 -x wl-mirror",
                                                  "wlr-randr --output DVI-I-1 --off", "pkill -u 1000 -x wl-mirror"));

    // A second teardown finds the file unchanged: no write, but niri still reloads.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Backdating the file by an hour makes any rewrite show up as a changed timestamp.
    fs::last_write_time(file, old_time);
    t.tools.clear_calls();
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_EQ(fs::last_write_time(file), old_time);
    EXPECT_THAT(t.lines_of("niri"), ElementsAre("niri msg action load-config-file"));
}

TEST_F(TeardownTest, NiriFileThatCannotBeWrittenSkipsTheReload) {
    t.backend = DisplayBackend::Niri;
    // A plain file where the config.d folder should be makes the write fail.
    lumenfold::testing::write_file(t.home.path() / ".config/niri/config.d", "not a folder");
    (void)disable_virtual_output(t.env);  // the file is not written; wlr-randr still switches off
    // When the write fails no reload is sent. The wlr-randr query, the switch-off and both mirror
    // stops still run.
    EXPECT_THAT(t.lines_of("niri"), IsEmpty());
    EXPECT_EQ(t.lines_of("pkill").size(), 2u);
    EXPECT_THAT(t.lines_of("wlr-randr"), ElementsAre("wlr-randr", "wlr-randr --output DVI-I-1 --off"));
}

// Generic Wayland only stops the mirror. Unknown runs nothing and still reports success.
TEST_F(TeardownTest, GenericWaylandOnlyStopsTheMirrorAndUnknownDoesNothing) {
    t.backend = DisplayBackend::WaylandGeneric;
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("pkill -u 1000 -x wl-mirror"));
    t.tools.clear_calls();
    t.backend = DisplayBackend::Unknown;
    EXPECT_TRUE(disable_virtual_output(t.env));
    EXPECT_THAT(t.tools.call_lines(), IsEmpty());
}

}  // namespace
}  // namespace lumenfold::output
