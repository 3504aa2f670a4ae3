// The one parser per tool output: xrandr, kscreen-doctor, gdctl and wlr-randr.
#include <gtest/gtest.h>

#include "common/geometry/gdctl_parser.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/geometry/xrandr_parser.h"
#include "tests/geometry/fixtures.h"

namespace lumenfold::geometry {
namespace {

// DVI-I-1 is accepted alone or with a dash suffix. Another character after the 1, a cut-short
// name, another connector, an empty name or text before the name are all refused.
TEST(VirtualOutputName, TheConnectorAndItsLongerX11NamesOnly) {
    for (const char* name : {"DVI-I-1", "DVI-I-1-1", "DVI-I-1-2"}) EXPECT_TRUE(is_virtual_output_name(name)) << name;
    for (const char* name : {"DVI-I-10", "DVI-I-11", "DVI-I-1x", "DVI-I-", "DVI-I-2", "HDMI-1", "VIRTUAL1", "", "eDP-1 DVI-I-1"})
        EXPECT_FALSE(is_virtual_output_name(name)) << name;
}

TEST(XrandrParser, GeometryTokenOfOneLine) {
    struct Case {
        const char* line;
        std::optional<DisplayGeometry> expected;
    };
    // DisplayGeometry is {x, y, width, height}. 2560x1440+1920+0 gives x 1920, y 0, 2560 by 1440,
    // and an offset written +-1080 gives x -1080.
    const std::vector<Case> cases = {
        {"HDMI-1 connected primary 2560x1440+1920+0 (normal left inverted right x axis y axis) 597mm x 336mm",
         DisplayGeometry{1920, 0, 2560, 1440}},
        {"DP-2 connected 1080x1920+-1080+0 left (normal left inverted right x axis y axis)",
         DisplayGeometry{-1080, 0, 1080, 1920}},
        {"HDMI-2 connected (normal left inverted right x axis y axis)", std::nullopt},
        {"DP-1 connected 1920x1080+0+0+5 (normal)", std::nullopt},    // three offsets
        {"DP-1 connected 1920x1080+a+0 (normal)", std::nullopt},      // the first matching token decides
        {"DP-1 connected 99999999999x1080+0+0", std::nullopt},       // width beyond 32 bits
        {"DP-1 connected 1920x1080+0+3000000000", std::nullopt},     // y beyond signed 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(parse_xrandr_output_geometry(c.line), c.expected) << c.line;
}

TEST(XrandrParser, ConnectedOutputsOnly) {
    // Only the three connected outputs of the fixture come back, in their order of appearance.
    const auto outputs = parse_xrandr_connected_outputs(fixtures::kXrandrQuery);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].name, "eDP-1");
    EXPECT_FALSE(outputs[0].primary);
    EXPECT_EQ(outputs[0].geometry, (DisplayGeometry{0, 360, 1920, 1080}));
    EXPECT_EQ(outputs[1].name, "HDMI-1");
    EXPECT_TRUE(outputs[1].primary);
    EXPECT_EQ(outputs[1].mode_size, (DisplaySize{2560, 1440}));
    EXPECT_EQ(outputs[2].name, "DVI-I-1");
    EXPECT_EQ(outputs[2].geometry, (DisplayGeometry{4480, 0, 1920, 1080}));
    // The rate of each output's current mode ('*'), from its own mode lines.
    EXPECT_EQ(outputs[0].refresh, 60.01f);
    EXPECT_EQ(outputs[1].refresh, 59.95f);
    EXPECT_EQ(outputs[2].refresh, 60.0f);
    // A mode line marked only + has no current mode, so there is no refresh.
    EXPECT_EQ(parse_xrandr_connected_outputs("DVI-I-1 connected (normal)\n   1920x1080     60.00 +\n")[0].refresh, std::nullopt);
}

TEST(KscreenParser, Plasma6LayoutWithColourCodes) {
    const auto outputs = parse_kscreen_outputs(fixtures::kKscreenDoctorPlasma6);
    ASSERT_EQ(outputs.size(), 4u);
    // Fields run name, geometry, scale, enabled, connected, primary, mode size and refresh. The
    // geometry is the mode size divided by the scale: 2880x1800 at 2.0 is 1440x900, and 2560x1440
    // at 1.25 is 2048x1152.
    EXPECT_EQ(outputs[0], (KScreenOutput{"eDP-1", DisplayGeometry{0, 0, 1440, 900}, 2.0f, true, true, true, DisplaySize{2880, 1800}, 60.0f}));
    EXPECT_EQ(outputs[1],
              (KScreenOutput{"HDMI-A-1", DisplayGeometry{1440, 0, 2048, 1152}, 1.25f, true, true, false, DisplaySize{2560, 1440}, 60.0f}));
    // A disabled, disconnected output comes back with a zero rectangle at scale 1.
    EXPECT_EQ(outputs[2], (KScreenOutput{"DP-1", DisplayGeometry{0, 0, 0, 0}, 1.0f, false, false, false}));
    EXPECT_EQ(outputs[3].name, "DVI-I-1");
    EXPECT_TRUE(outputs[3].enabled && outputs[3].connected && !outputs[3].primary);
    EXPECT_EQ(outputs[3].mode_size, (DisplaySize{1920, 1080}));
}

TEST(KscreenParser, Plasma5OneLineLayout) {
    const auto outputs = parse_kscreen_outputs(fixtures::kKscreenDoctorPlasma5);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0], (KScreenOutput{"eDP-1", DisplayGeometry{0, 0, 1536, 864}, 1.25f, true, true, false, DisplaySize{1920, 1080}, 60.0f}));
    // In the one-line Plasma 5 layout DP-2 is primary at 144 Hz, and scale 1.0 keeps its logical
    // size equal to its mode.
    EXPECT_EQ(outputs[1], (KScreenOutput{"DP-2", DisplayGeometry{1536, 0, 2560, 1440}, 1.0f, true, true, true, DisplaySize{2560, 1440}, 144.0f}));
    EXPECT_FALSE(outputs[2].enabled);
    EXPECT_FALSE(outputs[2].connected);
}

TEST(KscreenParser, BlockEdgeCases) {
    const auto outputs = parse_kscreen_outputs(
        "Output: 1 eDP-1\n"
        "\tenabled\n"
        "\tGeometry: 0,0 1920x1080\n"
        "\tGeometry: 0,zero 1920x1080\n"  // a malformed line after a good one leaves no geometry
        "\tScale: 1.5\n"
        "\tScale: fast\n"  // a failed parse resets the scale
        "Output: 2\n"      // too few tokens: no block until the next Output line
        "\tconnected\n"
        "Output: 3 HDMI-A-1 primary\n"
        "\tpriority 10\n"
        "Output: 4 DP-1\n"
        "\tpriority 10\n"
        "\tconnected display\n"
        "Modes: 0:1920x1080@60\n");
    // Output: 2 forms no block, so three outputs remain. Its connected line attaches to none of
    // them, which leaves eDP-1 not connected.
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].geometry, std::nullopt);
    // After a failed parse the scale goes back to 1.0, not to no value.
    EXPECT_EQ(outputs[0].scale, 1.0f);
    EXPECT_TRUE(outputs[0].enabled);
    EXPECT_FALSE(outputs[0].connected);
    EXPECT_EQ(outputs[1].name, "HDMI-A-1");
    // primary is read from the word after the name on the Output line.
    EXPECT_TRUE(outputs[1].primary);
    EXPECT_EQ(outputs[2].name, "DP-1");
    EXPECT_FALSE(outputs[2].primary);    // priority 10 is not priority 1
    EXPECT_FALSE(outputs[2].connected);  // only the exact word counts
}

TEST(KscreenParser, StripsTerminalCodes) {
    // Each ESC [ sequence is removed together with its final letter; a sequence cut off at the end
    // of the text is dropped whole.
    EXPECT_EQ(strip_terminal_codes("\x1b[01;32mOutput: \x1b[0;0m1 eDP-1\x1b[K"), "Output: 1 eDP-1");
    EXPECT_EQ(strip_terminal_codes("plain"), "plain");
    EXPECT_EQ(strip_terminal_codes("cut \x1b["), "cut ");
}

TEST(GdctlParser, RealShowOutputWithTreeDecorations) {
    const auto state = parse_gdctl_show(fixtures::kGdctlShow);
    EXPECT_EQ(state.current_modes, (std::map<std::string, std::string>{{"eDP-1", "2880x1800@60.001"},
                                                                        {"HDMI-1", "3840x2160@60.000"},
                                                                        {"DVI-I-1", "1920x1080@60.000"}}));
    ASSERT_EQ(state.logical_monitors.size(), 3u);
    // Logical monitor fields: its monitors, its scale and transform as text, then x, y and
    // primary.
    EXPECT_EQ(state.logical_monitors[0], (GnomeLogicalMonitor{{"eDP-1"}, "2.0", "normal", 0, 0, true}));
    EXPECT_EQ(state.logical_monitors[1], (GnomeLogicalMonitor{{"HDMI-1"}, "1.5", "90", 1440, 0, false}));
    EXPECT_EQ(state.logical_monitors[2], (GnomeLogicalMonitor{{"DVI-I-1"}, "1.0", "normal", -1920, 0, false}));

    // The virtual DVI-I-1 is left out, and each size is the current mode divided by the scale:
    // 3840x2160 at 1.5 gives 2560x1440.
    EXPECT_EQ(gnome_real_display_geometries(state),
              (std::vector<DisplayGeometry>{{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}));
}

TEST(GdctlParser, Mutter48ShowOutput) {
    const auto state = parse_gdctl_show(fixtures::kGdctlShowMutter48);
    EXPECT_EQ(state.current_modes,
              (std::map<std::string, std::string>{{"Virtual-1", "800x600@74.999"}, {"DVI-I-1", "1280x800@29.995"}}));
    ASSERT_EQ(state.logical_monitors.size(), 2u);
    EXPECT_EQ(state.logical_monitors[0], (GnomeLogicalMonitor{{"Virtual-1"}, "1.0", "normal", 0, 0, true}));
    EXPECT_EQ(state.logical_monitors[1], (GnomeLogicalMonitor{{"DVI-I-1"}, "1.0", "normal", 800, 0, false}));
    // Only DVI-I-1 is virtual, so Virtual-1 counts as a real display: 800x600 at scale 1.0.
    EXPECT_EQ(gnome_real_display_geometries(state), (std::vector<DisplayGeometry>{{0, 0, 800, 600}}));
}

TEST(GdctlParser, ValuesThatDoNotParse) {
    const auto state = parse_gdctl_show(
        "Monitors:\n"
        "├──Monitor HDMI-1 (Acer)\n"
        "│  ├──Current mode\n"
        "│  │   └──(none)\n"       // no digit: still waiting for the mode
        "│  │   └──1920 x 1080\n"  // no '@': still waiting
        "│  │   └──2560x1440@59.951\n"
        "Logical monitors:\n"
        "├──Logical monitor #1\n"
        "│  ├──Position: (10, -20)\n"
        "│  ├──Scale: 1.7475727796554565\n"
        "│  ├──Primary: YES\n"
        "│  ├──Monitors: (2)\n"
        "│  │   ├──HDMI-1 (Acer)\n"
        "│  │   └──Monitor DP-3 (Dell)\n"
        "└──Logical monitor #2\n"
        "   ├──Position: (left, top)\n"
        "   ├──Scale: 2\n"
        "   ├──Transform:\n"
        "   └──Monitors: (1)\n"
        "       └──HDMI-2 (Unknown)\n");
    EXPECT_EQ(state.current_modes.at("HDMI-1"), "2560x1440@59.951");
    ASSERT_EQ(state.logical_monitors.size(), 2u);
    // A Monitor prefix on a monitor line is dropped, and with no Transform line the transform is
    // normal.
    EXPECT_EQ(state.logical_monitors[0],
              (GnomeLogicalMonitor{{"HDMI-1", "DP-3"}, "1.7475727796554565", "normal", 10, -20, true}));
    // An unreadable position becomes 0, 0, an empty Transform reads as normal, and the scale stays
    // the text 2. Sizes below are cut down, not rounded: 2560 / 1.7476 ≈ 1464.9 gives 1464. DP-3
    // has no mode, so 1920 / 1.7476 ≈ 1098.7 gives 1098. HDMI-2 at scale 2 gives 960x540.
    EXPECT_EQ(state.logical_monitors[1], (GnomeLogicalMonitor{{"HDMI-2"}, "2", "normal", 0, 0, false}));

    // A monitor without a known current mode counts as 1920x1080 divided by the scale.
    EXPECT_EQ(gnome_real_display_geometries(state),
              (std::vector<DisplayGeometry>{{10, -20, 1464, 824}, {10, -20, 1098, 618}, {0, 0, 960, 540}}));
}

TEST(GdctlParser, ModeOnTheCurrentModeLine) {
    const auto state = parse_gdctl_show(
        "Monitors:\n"
        "└──Monitor DP-2 (Dell)\n"
        "   ├──Current mode: 2560x1440@143.912\n"
        "   └──Preferred mode: 2560x1440@59.951\n");
    // A mode on the Current mode line itself is taken; the Preferred mode line is ignored.
    EXPECT_EQ(state.current_modes, (std::map<std::string, std::string>{{"DP-2", "2560x1440@143.912"}}));
}

TEST(GdctlParser, EmptyAndUnrelatedText) {
    // Empty or unrelated text gives a default state, not an error.
    EXPECT_EQ(parse_gdctl_show(""), GnomeDisplayState{});
    EXPECT_EQ(parse_gdctl_show("Error: could not connect to org.gnome.Mutter.DisplayConfig\n"), GnomeDisplayState{});
}

TEST(WlrRandrParser, RealOutputBlocks) {
    const auto outputs = parse_wlr_randr_outputs(fixtures::kWlrRandr);
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0].name, "eDP-1");
    EXPECT_EQ(outputs[0].logical_geometry(), (DisplayGeometry{0, 0, 1440, 900}));
    EXPECT_EQ(outputs[1].name, "HDMI-A-1");
    EXPECT_EQ(outputs[1].size(), (DisplaySize{2560, 1440}));  // the current mode, not the preferred one
    EXPECT_EQ(outputs[1].logical_geometry(), (DisplayGeometry{1440, 0, 2560, 1440}));
    EXPECT_EQ(outputs[2].name, "DP-2");
    EXPECT_FALSE(outputs[2].is_enabled());
    EXPECT_EQ(outputs[3].logical_geometry(), (DisplayGeometry{-1920, 0, 1920, 1080}));
    EXPECT_EQ(outputs[0].current_refresh, 60.001f);
    EXPECT_EQ(outputs[1].current_refresh, 59.951f);
    EXPECT_EQ(outputs[2].current_refresh, std::nullopt);  // no current mode
}

TEST(WlrRandrParser, ModeChoiceAndPartialBlocks) {
    const auto outputs = parse_wlr_randr_outputs(
        "HDMI-A-1 \"Philips\"\n"
        "  Modes:\n"
        "    1920x1080 px, 60.000000 Hz (current)\n"
        "    3840x2160 px, 60.000000 Hz (preferred)\n"  // preferred after current: current still wins
        "\n"
        "DP-1 \"BenQ\"\n"
        "    2560x1440 px, 59.951000 Hz (preferred)\n"
        "    1920x1200 px, 59.950000 Hz (preferred)\n"
        "  Scale: 1.5\n"
        "DP-2 \"Position only\"\n"
        "  Position: 100, -50\n"
        "  Scale: broken\n");
    // DP-1's mode lines count even without a Modes: header.
    ASSERT_EQ(outputs.size(), 3u);
    // A current mode listed before a preferred one wins, and no Scale line leaves the scale empty.
    EXPECT_EQ(outputs[0].size(), (DisplaySize{1920, 1080}));
    EXPECT_EQ(outputs[0].scale, std::nullopt);
    // With no current mode the first preferred mode is used: 2560x1440 at 1.5 gives 1706x960, cut
    // down from 1706.7.
    EXPECT_EQ(outputs[1].logical_geometry(), (DisplayGeometry{0, 0, 1706, 960}));
    EXPECT_TRUE(outputs[2].has_rectangle());
    // A position alone is enough for has_rectangle, with zero size, and the unreadable scale
    // leaves no value.
    EXPECT_EQ(outputs[2].logical_geometry(), (DisplayGeometry{100, -50, 0, 0}));
    EXPECT_EQ(outputs[2].scale, std::nullopt);
}

// A virtual output has no refresh rate, and wlr-randr then prints none.
TEST(WlrRandrParser, ModeLinesWithoutARefreshRate) {
    const auto outputs = parse_wlr_randr_outputs(
        "DVI-I-1 \"Unknown Virtual\"\n"
        "  Modes:\n"
        "    1920x1080 px (preferred)\n"
        "    1280x800 px (current)\n"
        "  Position: 1920,0\n");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].size(), (DisplaySize{1280, 800}));
    // The current mode wins over the preferred one, and Position 1920,0 without a space still
    // parses. With no scale, the logical size equals the mode.
    EXPECT_EQ(outputs[0].logical_geometry(), (DisplayGeometry{1920, 0, 1280, 800}));
}

}  // namespace
}  // namespace lumenfold::geometry
