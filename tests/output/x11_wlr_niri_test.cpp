/*
 * Tests output setup on X11, wlroots and niri, along with the helpers that pick the primary
 * output. X11 cases feed xrandr listings and expect a query, a mode created from cvt only when it
 * is missing, and a final --output call placed relative to the primary. wlr-randr cases use the
 * fake clock to count retries and sleeps. Niri cases read the generated include file and the main
 * config under the fake home. The string parsers are checked on their own, and primary_output_name
 * is checked to follow t.backend.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/output/niri_config.h"
#include "common/output/primary_output.h"
#include "common/output/setup_display_output.h"
#include "common/output/wlr_backend.h"
#include "common/output/x11_backend.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using lumenfold::testing::read_file;
using lumenfold::testing::write_file;
using testing::OutputTest;

// Captured cvt output: a comment line followed by a Modeline. Only the Modeline fields become
// newmode arguments.
constexpr const char* kCvt1080 =
    "# 1920x1080 59.96 Hz (CVT 2.07M9) hsync: 67.16 kHz; pclk: 173.00 MHz\n"
    "Modeline \"1920x1080_60.00\"  173.00  1920 2048 2248 2576  1080 1083 1088 1120 -hsync +vsync\n";

TEST(X11Modes, CvtModelineBecomesNewmodeArguments) {
    // The quoted mode name 1920x1080_60.00 is replaced by the requested name 1920x1080. The clock,
    // timings and sync flags follow unchanged.
    const auto args = xrandr_newmode_args(kCvt1080, "1920x1080");
    ASSERT_TRUE(args);
    EXPECT_THAT(*args, ElementsAre("--newmode", "1920x1080", "173.00", "1920", "2048", "2248", "2576", "1080", "1083", "1088",
                                   "1120", "-hsync", "+vsync"));
    // Text without a Modeline yields no value.
    EXPECT_FALSE(xrandr_newmode_args("# no modeline here\n", "1920x1080"));
}

// X11 with DISPLAY :0 and placement right. The session values reappear in the warning about a
// missing primary output.
struct X11Test : ::testing::Test {
    X11Test() {
        t.backend = DisplayBackend::X11;
        t.context.session_type = "x11";
        t.context.display = ":0";
        t.settings.display_placement = "right";
    }
    OutputTest t;
};

// DVI-I-1 lists no 2560x1600 mode, so cvt runs at 60 and its Modeline becomes --newmode. The mode
// is then attached with --addmode, and a second query comes before the output is placed right of
// the primary eDP-1.
TEST_F(X11Test, MissingModeIsCreatedFromCvtBeforeTheOutputIsPlaced) {
    t.tools.add("xrandr", {.stdout_text = "eDP-1 connected primary 1920x1080+0+0\nDVI-I-1 disconnected\n"});
    t.tools.add("cvt", {.stdout_text = "Modeline \"2560x1600_60.00\"  348.50  2560 2776 3056 3552  1600 1603 1609 1658 -hsync +vsync\n"});
    setup_display_output(t.env, 2560, 1600);
    EXPECT_THAT(t.tools.call_lines(),
                ElementsAre("xrandr", "cvt 2560 1600 60",
                            "xrandr --newmode 2560x1600 348.50 2560 2776 3056 3552 1600 1603 1609 1658 -hsync +vsync",
                            "xrandr --addmode DVI-I-1 2560x1600", "xrandr --query",
                            "xrandr --output DVI-I-1 --mode 2560x1600 --right-of eDP-1"));
    EXPECT_TRUE(t.logs.contains("Configured X11 output DVI-I-1 via xrandr."));
}

// The mode is already listed under DVI-I-1, so there is no cvt, newmode or addmode. HDMI-1 is
// marked primary, not eDP-1, which is listed first. Placement below maps to --below.
TEST_F(X11Test, ListedModeSkipsCvtAndPlacementPicksTheFlag) {
    t.settings.display_placement = "below";
    t.tools.add("xrandr", {.stdout_text = "eDP-1 connected 1920x1080+0+0\nHDMI-1 connected primary 2560x1440+1920+0\n"
                                          "DVI-I-1 connected\n   1920x1080  60.00\n"});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_THAT(t.tools.call_lines(), ElementsAre("xrandr", "xrandr --query", "xrandr --output DVI-I-1 --mode 1920x1080 --below HDMI-1"));
}

TEST_F(X11Test, NoPrimaryOutputMeansAutoInBothModes) {
    // No line is marked primary, and every xrandr call exits 1 with "bad mode". Setup still goes
    // on to the final call, uses --auto in both modes, and logs each failure.
    t.tools.add("xrandr", {.stdout_text = "DVI-I-1 connected 1920x1080+0+0\n   1920x1080  60.00\n", .stderr_text = "bad mode", .exit_code = 1});
    for (const char* mode : {"extend", "mirror"}) {
        // A new capture on each pass keeps the count at exactly one warning per mode.
        lumenfold::testing::LogCapture logs;
        t.tools.clear_calls();
        t.settings.display_mode = mode;
        setup_display_output(t.env, 1920, 1080);
        EXPECT_EQ(t.tools.call_lines().back(), "xrandr --output DVI-I-1 --mode 1920x1080 --auto") << mode;
        EXPECT_EQ(logs.count_containing("Could not determine a primary X11 output for user 'tester' (DISPLAY=Some(\":0\"))"), 1);
        EXPECT_TRUE(logs.contains("xrandr command failed: bad mode"));
    }
}

// Mirror mode places the output with --same-as the primary instead of beside it.
TEST_F(X11Test, MirrorFollowsThePrimaryOutput) {
    t.settings.display_mode = "mirror";
    t.tools.add("xrandr", {.stdout_text = "eDP-1 connected primary 1920x1080+0+0\nDVI-I-1 connected\n   1920x1080  60.00\n"});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_EQ(t.tools.call_lines().back(), "xrandr --output DVI-I-1 --mode 1920x1080 --same-as eDP-1");
}

TEST(WlrRandr, SucceedsOnTheThirdAttempt) {
    OutputTest t;
    // The sequence answers calls in turn: two failures, then success. Each failure logs its
    // attempt out of 20, and a sleep of 150 follows it, so two sleeps come before the third call.
    t.tools.add_sequence("wlr-randr", {{.stderr_text = "no such output\n", .exit_code = 1}, {.exit_code = 1}, {}});
    setup_display_output(t.env, 1920, 1080);
    EXPECT_EQ(t.lines_of("wlr-randr").size(), 3u);
    EXPECT_TRUE(t.logs.contains("wlr-randr command failed (attempt 1/20): no such output"));
    EXPECT_TRUE(t.logs.contains("wlr-randr command failed (attempt 2/20): "));
    EXPECT_TRUE(t.logs.contains("Configured output via wlr-randr (attempt 3)."));
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(150, 150));
}

TEST(WlrRandr, GivesUpAfterTwentyAttempts) {
    OutputTest t;  // wlr-randr is not installed
    setup_display_output(t.env, 1920, 1080);
    // With wlr-randr absent each attempt fails to run. All 20 attempts are each followed by a
    // sleep of 150, the last one included, before the final failure is logged.
    EXPECT_EQ(t.clock.sleeps(), std::vector<long long>(20, 150));
    EXPECT_EQ(t.logs.count_containing("Failed to execute wlr-randr (attempt "), 20);
    EXPECT_TRUE(t.logs.contains("Failed to configure output via wlr-randr after 20 attempts."));
}

struct NiriTest : ::testing::Test {
    NiriTest() {
        t.backend = DisplayBackend::Niri;
        // Niri with scale 2, extending right of a 1920x1080 anchor at the origin.
        t.settings = {.display_scale = 2.0f, .display_mode = "extend", .display_placement = "right", .fps = 60};
        t.anchor = {.x = 0, .y = 0, .width = 1920, .height = 1080};
        // wlr-randr lists HDMI-A-1 and the virtual DVI-I-1 as enabled, so HDMI-A-1 is the primary.
        t.tools.add("wlr-randr", {.stdout_text = "HDMI-A-1 \"Dell\"\n  Enabled: yes\nDVI-I-1 \"Virtual\"\n  Enabled: yes\n"});
        t.tools.add("niri");
        t.tools.add("pkill");
        t.tools.add("wl-mirror");
    }
    fs::path output_file() const { return niri_output_file(t.home.path()); }
    fs::path main_config() const { return t.home.path() / ".config/niri/config.kdl"; }
    OutputTest t;
};

// In extend mode the output sits right of the anchor at x = 0 + 1920, y = 0, and input maps to
// DVI-I-1 itself. The main config ends up holding only the generated header and the include line.
// wlr-randr gets the same mode, position and scale.
TEST_F(NiriTest, ExtendFileDeclaresTheOutputBesideTheDisplay) {
    setup_display_output(t.env, 2560, 1600);
    EXPECT_EQ(read_file(output_file()),
              "// Generated by LumenFold. This file is owned by the installer/runtime.\n"
              "input {\n"
              "    tablet {\n"
              "        map-to-output \"DVI-I-1\"\n"
              "    }\n"
              "    touch {\n"
              "        map-to-output \"DVI-I-1\"\n"
              "    }\n"
              "}\n"
              "\n"
              "output \"DVI-I-1\" {\n"
              "    mode \"2560x1600\"\n"
              "    position x=1920 y=0\n"
              "    scale 2.000000\n"
              "}\n");
    EXPECT_EQ(read_file(main_config()), "// Generated by LumenFold.\ninclude \"config.d/90-lumenfold.kdl\"\n");
    EXPECT_THAT(t.lines_of("niri"), ElementsAre("niri msg action load-config-file"));
    EXPECT_EQ(t.lines_of("wlr-randr").back(), "wlr-randr --output DVI-I-1 --on --mode 2560x1600 --pos 1920,0 --scale 2.000000");
}

// In mirror mode input maps to the primary HDMI-A-1, and DVI-I-1 is placed at 10000,10000. The
// content equals niri_output_file_content for those arguments. wl-mirror shows HDMI-A-1 fullscreen
// on DVI-I-1.
TEST_F(NiriTest, MirrorFileMapsInputToThePrimaryOutputFarAway) {
    t.settings.display_mode = "mirror";
    setup_display_output(t.env, 2560, 1600);
    const auto content = read_file(output_file());
    EXPECT_EQ(content, niri_output_file_content("HDMI-A-1", 2560, 1600, 10000, 10000, 2.0f));
    EXPECT_NE(content.find("    tablet {\n        map-to-output \"HDMI-A-1\"\n"), std::string::npos);
    EXPECT_NE(content.find("    touch {\n        map-to-output \"HDMI-A-1\"\n"), std::string::npos);
    EXPECT_NE(content.find("    position x=10000 y=10000\n"), std::string::npos);
    // wlr-randr gets the primary display's origin, and the mirror is restarted.
    EXPECT_EQ(t.lines_of("wl-mirror"), std::vector<std::string>{"wl-mirror --fullscreen-output DVI-I-1 HDMI-A-1"});
}

// Both files are backdated a day. A second identical setup leaves their timestamps as they were,
// yet niri is asked to reload on both runs.
TEST_F(NiriTest, UnchangedFileIsNotRewrittenButNiriStillReloads) {
    setup_display_output(t.env, 2560, 1600);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(output_file(), old_time);
    fs::last_write_time(main_config(), old_time);
    setup_display_output(t.env, 2560, 1600);
    EXPECT_EQ(fs::last_write_time(output_file()), old_time);
    EXPECT_EQ(fs::last_write_time(main_config()), old_time);
    EXPECT_EQ(t.lines_of("niri").size(), 2u);
}

// The user's config has no trailing newline, so one is added before a blank line, the marker
// comment and the include. A second setup at another size finds the include and does not append it
// again.
TEST_F(NiriTest, IncludeIsAppendedOnceToTheUsersConfig) {
    write_file(main_config(), "input {\n}\n// no newline at the end");
    setup_display_output(t.env, 2560, 1600);
    setup_display_output(t.env, 1920, 1200);
    EXPECT_EQ(read_file(main_config()),
              "input {\n}\n// no newline at the end\n"
              "\n// LumenFold runtime display and tablet mapping.\ninclude \"config.d/90-lumenfold.kdl\"\n");
}

// Text between the two markers goes, and the markers go with it. A start marker with no end
// removes everything to the end. Text without markers comes back as it was.
TEST(NiriLegacyBlock, RemovedBetweenTheMarkersOnly) {
    const std::string start = kNiriStartMarker, end = kNiriEndMarker;
    EXPECT_EQ(without_legacy_generated_block("keep" + start + "generated" + end + "after\n"), "keepafter\n");
    EXPECT_EQ(without_legacy_generated_block("keep" + start + "generated to the end\n"), "keep");
    EXPECT_EQ(without_legacy_generated_block("no markers\n"), "no markers\n");
}

TEST_F(NiriTest, LegacyFileLosesItsGeneratedBlockDuringSetup) {
    const auto legacy = niri_legacy_file(t.home.path());
    // The legacy block has a start marker but no end, so only what comes before it is kept.
    write_file(legacy, std::string("cursor {}\n") + kNiriStartMarker + "input {}\n");
    setup_display_output(t.env, 2560, 1600);
    EXPECT_EQ(read_file(legacy), "cursor {}\n");
}

// An eDP panel wins over DP-1, which is listed earlier. Without a panel, the first enabled output
// other than the virtual one wins. A disabled output is passed over, and when nothing fits, empty
// input included, the result is eDP-1.
TEST(PrimaryOutput, WlrootsPrefersThePanelThenTheFirstActiveOutput) {
    const std::string dp = "DP-1 \"Dell\"\n  Enabled: yes\n";
    const std::string panel = "eDP-1 \"Panel\"\n  Enabled: yes\n";
    const std::string virt = "DVI-I-1 \"Virtual\"\n  Enabled: yes\n";
    const std::string off = "HDMI-A-1 \"TV\"\n  Enabled: no\n";
    EXPECT_EQ(primary_output_from_wlr_randr(dp + panel + virt, "DVI-I-1"), "eDP-1");
    EXPECT_EQ(primary_output_from_wlr_randr(virt + dp, "DVI-I-1"), "DP-1");
    EXPECT_EQ(primary_output_from_wlr_randr(off + virt, "DVI-I-1"), "eDP-1");
    EXPECT_EQ(primary_output_from_wlr_randr("", "DVI-I-1"), "eDP-1");
}

TEST(PrimaryOutput, KscreenPrefersThePrimaryEnabledConnectedOutput) {
    const std::string listing =
        "Output: 1 HDMI-A-1\n\tenabled\n\tconnected\n\tpriority 2\n"
        "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n\tpriority 1\n"
        "Output: 3 DP-2\n\tenabled\n\tconnected\n\tpriority 1\n";
    // DP-2 at priority 1 beats HDMI-A-1 at priority 2. DVI-I-1 is skipped even though it also has
    // priority 1.
    EXPECT_EQ(primary_output_from_kscreen(listing, "DVI-I-1"), "DP-2");
    // With no priority lines, the single enabled and connected output is taken. A disabled one
    // falls back to eDP-1.
    EXPECT_EQ(primary_output_from_kscreen("Output: 1 HDMI-A-1\n\tenabled\n\tconnected\n", "DVI-I-1"), "HDMI-A-1");
    EXPECT_EQ(primary_output_from_kscreen("Output: 1 HDMI-A-1\n\tdisabled\n\tconnected\n", "DVI-I-1"), "eDP-1");
}

// With wlr-randr absent the result is eDP-1. Once all tools are installed, the backend decides
// whose listing is read: the default reads wlr-randr, KDE reads kscreen-doctor and X11 reads
// xrandr.
TEST(PrimaryOutput, ChosenByTheRunningBackend) {
    OutputTest t;
    EXPECT_EQ(primary_output_name(t.env), "eDP-1");  // wlr-randr not installed
    t.tools.add("wlr-randr", {.stdout_text = "DP-1 \"Dell\"\n  Enabled: yes\n"});
    t.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 HDMI-A-1\n\tenabled\n\tconnected\n"});
    t.tools.add("xrandr", {.stdout_text = "DVI-I-1 connected primary 1920x1080+0+0\nVGA-1 connected 1024x768+0+0\n"});
    EXPECT_EQ(primary_output_name(t.env), "DP-1");
    t.backend = DisplayBackend::KdeKwin;
    EXPECT_EQ(primary_output_name(t.env), "HDMI-A-1");
    t.backend = DisplayBackend::X11;
    EXPECT_EQ(primary_output_name(t.env), "VGA-1");  // the virtual output is never the primary
}

}  // namespace
}  // namespace lumenfold::output
