// Geometry queries against fake desktop tools, one backend at a time.
#include "common/geometry/display_queries.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/geometry/fixtures.h"
#include "tests/support/fake_tools.h"

namespace lumenfold::geometry {
namespace {

using session::DisplayBackend;
using session::UserContext;
using testing::FakeTools;
using testing::ScopedEnv;

// Builds the context a query receives: the effective ids of the test process, a fixed runtime
// directory that the GNOME test later reads back from the tool's environment, and an X display of
// ":0" only for the "x11" type, so Wayland contexts carry no display.
UserContext session_of_type(const std::string& type) {
    UserContext context;
    context.username = "ana";
    context.uid = ::geteuid();  // tools run as this account: no switch of user
    context.gid = ::getegid();
    context.runtime_dir = "/run/user/1000";
    context.session_type = type;
    if (type == "x11") context.display = ":0";
    return context;
}

// Only fake tools on PATH: a tool not added is "not installed".
struct Desktop {
    // The two variable names go to FakeTools; the GNOME test later reads XDG_RUNTIME_DIR from a
    // recorded call's env.
    FakeTools tools{{"XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"}};
    // tools is declared before path, so its bin directory exists when PATH is pointed at it;
    // members are destroyed in reverse order, so PATH is restored before tools is destroyed.
    ScopedEnv path{"PATH", tools.bin_dir().string()};
};

// Logical sizes are each current mode divided by its logical monitor's scale: 2880x1800 / 2.0 =
// 1440x900 at (0, 0) and 3840x2160 / 1.5 = 2560x1440 at (1440, 0); the DVI-I-1 monitor at (-1920,
// 0) is absent from the expected list. For "right" the second wins, its right edge 1440 + 2560 =
// 4000 beating 1440.
TEST(GnomeQueries, RealDisplaysFromGdctl) {
    Desktop desktop;
    desktop.tools.add("gdctl", {.stdout_text = fixtures::kGdctlShow});
    const auto context = session_of_type("wayland");
    EXPECT_EQ(get_real_display_logical_geometries(context, DisplayBackend::GnomeMutter),
              (std::vector<DisplayGeometry>{{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}));
    EXPECT_EQ(get_display_anchor_logical_geometry(context, DisplayBackend::GnomeMutter, "right"),
              (DisplayGeometry{1440, 0, 2560, 1440}));
    const auto calls = desktop.tools.calls("gdctl");
    // ASSERT ends the test on an empty call log, since indexing calls[0] would otherwise read past
    // the end.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"show"}));
    // The tool must see the context's runtime directory in its environment, the same value
    // session_of_type stored.
    EXPECT_EQ(calls[0].env.at("XDG_RUNTIME_DIR"), "/run/user/1000");
}

// From the xrandr fixture, eDP-1's 1920x1080+0+360 becomes {0, 360, 1920, 1080} and HDMI-1's
// 2560x1440+1920+0 becomes {1920, 0, 2560, 1440}; DP-1 is disconnected and the DVI-I-1 output at
// +4480 is left out. HDMI-1 carries the primary mark, and with no scale on X11 its physical and
// logical resolution agree.
TEST(X11Queries, RealDisplaysPrimaryAndResolution) {
    Desktop desktop;
    desktop.tools.add("xrandr", {.stdout_text = fixtures::kXrandrQuery});
    const auto x11 = session_of_type("x11");
    EXPECT_EQ(get_real_display_logical_geometries(x11, DisplayBackend::X11),
              (std::vector<DisplayGeometry>{{0, 360, 1920, 1080}, {1920, 0, 2560, 1440}}));
    EXPECT_EQ(get_primary_display_logical_geometry(x11, DisplayBackend::X11), (DisplayGeometry{1920, 0, 2560, 1440}));
    EXPECT_EQ(get_primary_display_resolution(x11, DisplayBackend::X11), (DisplaySize{2560, 1440}));
    EXPECT_EQ(get_primary_display_logical_resolution(x11, DisplayBackend::X11), (DisplaySize{2560, 1440}));
    EXPECT_EQ(desktop.tools.calls("xrandr")[0].args, (std::vector<std::string>{"--query"}));
}

// Here nothing is marked primary and DVI-I-1 is the first connected line. The geometry queries
// leave it out, keeping HDMI-1 alone at {0, 0, 2560, 1440}, yet the physical resolution is
// expected to be the DVI-I-1 output's 1920x1080.
TEST(X11Queries, VirtualOutputOnlyCountsForThePhysicalResolution) {
    Desktop desktop;
    desktop.tools.add("xrandr", {.stdout_text = fixtures::kXrandrVirtualFirst});
    const auto x11 = session_of_type("x11");
    EXPECT_EQ(get_real_display_logical_geometries(x11, DisplayBackend::X11),
              (std::vector<DisplayGeometry>{{0, 0, 2560, 1440}}));
    EXPECT_EQ(get_primary_display_logical_geometry(x11, DisplayBackend::X11), (DisplayGeometry{0, 0, 2560, 1440}));
    EXPECT_EQ(get_primary_display_resolution(x11, DisplayBackend::X11), (DisplaySize{1920, 1080}));
}

// No xrandr is added, so the PATH holding only fake tools has none to run; the test expects an
// empty list and 1920x1080 at the origin as the fallback.
TEST(X11Queries, MissingXrandrGivesTheFixedFallbacks) {
    Desktop desktop;
    const auto x11 = session_of_type("x11");
    EXPECT_TRUE(get_real_display_logical_geometries(x11, DisplayBackend::X11).empty());
    EXPECT_EQ(get_display_anchor_logical_geometry(x11, DisplayBackend::X11, "left"), (DisplayGeometry{0, 0, 1920, 1080}));
    EXPECT_EQ(get_primary_display_resolution(x11, DisplayBackend::X11), (DisplaySize{1920, 1080}));
}

// Geometry is taken as kscreen-doctor prints it, already logical, once the escape sequences around
// keys are stripped; the physical size multiplies it by the scale, e.g. eDP-1's 1440x900 x 2 =
// 2880x1800. eDP-1 is primary with priority 1, and DVI-I-1 at 3488,0 is enabled yet absent from
// the real list.
TEST(KdeQueries, LogicalGeometryAsPrintedAndPhysicalSizeFromTheScale) {
    Desktop desktop;
    desktop.tools.add("kscreen-doctor", {.stdout_text = fixtures::kKscreenDoctorPlasma6});
    const auto wayland = session_of_type("wayland");
    EXPECT_EQ(get_real_display_logical_geometries(wayland, DisplayBackend::KdeKwin),
              (std::vector<DisplayGeometry>{{0, 0, 1440, 900}, {1440, 0, 2048, 1152}}));
    // The scale comes back with the geometry, which is what lets the physical 2880x1800 below be
    // derived from the logical 1440x900.
    EXPECT_EQ(query_kscreen_primary_geometry(wayland), (ScaledGeometry{{0, 0, 1440, 900}, 2.0f}));
    EXPECT_EQ(get_primary_display_logical_geometry(wayland, DisplayBackend::KdeKwin), (DisplayGeometry{0, 0, 1440, 900}));
    EXPECT_EQ(get_primary_display_resolution(wayland, DisplayBackend::KdeKwin), (DisplaySize{2880, 1800}));
    EXPECT_EQ(get_primary_display_logical_resolution(wayland, DisplayBackend::KdeKwin), (DisplaySize{1440, 900}));
    // Lookup by name yields a geometry only for enabled outputs: DP-1 prints "0,0 0x0" yet is
    // disabled.
    EXPECT_EQ(get_kscreen_output_logical_geometry(wayland, "HDMI-A-1"), (DisplayGeometry{1440, 0, 2048, 1152}));
    EXPECT_EQ(get_kscreen_output_logical_geometry(wayland, "DP-1"), std::nullopt);  // disabled
    EXPECT_EQ(desktop.tools.calls("kscreen-doctor")[0].args, (std::vector<std::string>{"-o"}));
}

TEST(KdeQueries, PrimaryWithoutGeometryFallsToTheFirstUsableOutput) {
    Desktop desktop;
    desktop.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 DVI-I-1\n\tenabled\n\tconnected\n\tpriority 1\n"
                                                         "\tGeometry: 0,0 1920x1080\n"
                                                         "Output: 2 eDP-1\n\tenabled\n\tconnected\n\tpriority 1\n"
                                                         "Output: 3 HDMI-A-1\n\tenabled\n\tconnected\n\tpriority 2\n"
                                                         "\tGeometry: 1920,0 2560x1440\n\tScale: 1.25\n"});
    const auto wayland = session_of_type("wayland");
    EXPECT_EQ(query_kscreen_primary_geometry(wayland), (ScaledGeometry{{1920, 0, 2560, 1440}, 1.25f}));
    EXPECT_EQ(get_primary_display_resolution(wayland, DisplayBackend::KdeKwin), (DisplaySize{3200, 1800}));
}

// The tool exits with 1 while printing the full Plasma 6 sample, and the expected nullopt shows
// that output of a failed run is discarded, not parsed; the primary queries then fall back to
// 1920x1080 at the origin.
TEST(KdeQueries, FailingKscreenDoctorGivesFallbacks) {
    Desktop desktop;
    desktop.tools.add("kscreen-doctor", {.stdout_text = fixtures::kKscreenDoctorPlasma6, .exit_code = 1});
    const auto wayland = session_of_type("wayland");
    EXPECT_EQ(query_kscreen_primary_geometry(wayland), std::nullopt);
    EXPECT_EQ(get_kscreen_output_logical_geometry(wayland, "eDP-1"), std::nullopt);
    EXPECT_EQ(get_primary_display_logical_geometry(wayland, DisplayBackend::KdeKwin), (DisplayGeometry{0, 0, 1920, 1080}));
    EXPECT_EQ(get_primary_display_logical_resolution(wayland, DisplayBackend::KdeKwin), (DisplaySize{1920, 1080}));
}

// eDP-1's 2880x1800 at scale 2 gives 1440x900; HDMI-A-1 uses its mode marked current, 2560x1440,
// not the preferred 3840x2160 listed first. DP-2 (Enabled: no) and DVI-I-1 at -1920,0 are left
// out, and the panel eDP-1 is taken as primary with the physical size of its current mode.
TEST(WlrootsQueries, RealDisplaysAndTheLaptopPanelAsPrimary) {
    Desktop desktop;
    desktop.tools.add("wlr-randr", {.stdout_text = fixtures::kWlrRandr});
    const auto wayland = session_of_type("wayland");
    EXPECT_EQ(get_real_display_logical_geometries(wayland, DisplayBackend::Wlroots),
              (std::vector<DisplayGeometry>{{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}));
    EXPECT_EQ(get_primary_display_logical_geometry(wayland, DisplayBackend::Wlroots), (DisplayGeometry{0, 0, 1440, 900}));
    EXPECT_EQ(get_primary_display_resolution(wayland, DisplayBackend::Wlroots), (DisplaySize{2880, 1800}));
    EXPECT_EQ(get_primary_display_logical_resolution(wayland, DisplayBackend::Wlroots), (DisplaySize{1440, 900}));
}

TEST(WlrootsQueries, SelectionWithoutALaptopPanel) {
    Desktop desktop;
    desktop.tools.add("wlr-randr", {.stdout_text = "DVI-I-1 \"Virtual\"\n"
                                                    "  Modes:\n    1920x1080 px, 60.000000 Hz (current)\n"
                                                    "  Position: 0,0\n  Scale: 1.000000\n"
                                                    "DP-1 \"BenQ\"\n"
                                                    "  Modes:\n    2560x1440 px, 59.951000 Hz (current)\n"
                                                    "  Scale: 1.250000\n"
                                                    "HDMI-A-1 \"LG\"\n"
                                                    "  Modes:\n    3840x2160 px, 60.000000 Hz (current)\n"
                                                    "  Position: 2048,0\n  Scale: 2.000000\n"
                                                    "DP-3 \"Later\"\n"
                                                    "  Modes:\n    1280x1024 px, 60.000000 Hz (current)\n"
                                                    "  Position: 9000,0\n  Scale: 1.000000\n"});
    // With no eDP output, DVI-I-1 is passed over. Working the expectations: DP-1 gives 2560 / 1.25
    // = 2048 by 1440 / 1.25 = 1152, and HDMI-A-1 gives 3840 / 2 = 1920 by 2160 / 2 = 1080 at
    // 2048,0; no expected value comes from DP-3.
    const auto wayland = session_of_type("wayland");
    // DP-1 gives size and scale, HDMI-A-1 completes the position (and replaces size and scale).
    EXPECT_EQ(get_primary_display_logical_geometry(wayland, DisplayBackend::Wlroots),
              (DisplayGeometry{2048, 0, 1920, 1080}));
    // Size and scale are complete after DP-1.
    EXPECT_EQ(get_primary_display_logical_resolution(wayland, DisplayBackend::Wlroots), (DisplaySize{2048, 1152}));
    EXPECT_EQ(get_primary_display_resolution(wayland, DisplayBackend::Wlroots), (DisplaySize{2880, 1800}));
}

// With no tool installed, the generic Wayland backend yields no displays, and the Wlroots and Niri
// queries both expect the full-size 2880x1800 fallback at the origin, logical resolution included.
TEST(WlrootsQueries, MissingWlrRandrGivesTheLaptopFallback) {
    Desktop desktop;
    const auto wayland = session_of_type("wayland");
    EXPECT_TRUE(get_real_display_logical_geometries(wayland, DisplayBackend::WaylandGeneric).empty());
    EXPECT_EQ(get_primary_display_logical_geometry(wayland, DisplayBackend::Wlroots), (DisplayGeometry{0, 0, 2880, 1800}));
    EXPECT_EQ(get_primary_display_logical_resolution(wayland, DisplayBackend::Wlroots), (DisplaySize{2880, 1800}));
    EXPECT_EQ(get_display_anchor_logical_geometry(wayland, DisplayBackend::Niri, "above"),
              (DisplayGeometry{0, 0, 2880, 1800}));
}

// Edges of the four: right a, b and d at 1920 (b: -1000 + 2920), c at 1500; left b at -1000; top c
// at -300; bottom a 1080, b 200 + 1080 = 1280, c 400, d 1100. The ties show that right and below
// favour the later entry, left and above the earlier.
TEST(AnchorChoice, SideAndTieRules) {
    const DisplayGeometry a{0, 0, 1920, 1080}, b{-1000, 200, 2920, 1080}, c{500, -300, 1000, 700}, d{0, 100, 1920, 1000};
    const std::vector<DisplayGeometry> displays = {a, b, c, d};
    EXPECT_EQ(choose_anchor_geometry(displays, "right"), d);   // a, b and d end at 1920: the later wins
    EXPECT_EQ(choose_anchor_geometry(displays, "left"), b);
    EXPECT_EQ(choose_anchor_geometry(displays, "above"), c);
    // The side is matched after trimming spaces and ignoring case.
    EXPECT_EQ(choose_anchor_geometry(displays, " BELOW "), b);  // bottom 1280
    // d's bottom is 100 + 1000 = 1100 and the second's 0 + 1100: a tie that the later entry wins,
    // as for "right".
    EXPECT_EQ(choose_anchor_geometry({d, DisplayGeometry{5, 0, 10, 1100}}, "below"), (DisplayGeometry{5, 0, 10, 1100}));
    EXPECT_EQ(choose_anchor_geometry({a, d}, "left"), a);       // equal left edge: the earlier wins
    // An unknown side gives the first entry in this case.
    EXPECT_EQ(choose_anchor_geometry({a, d}, "sideways"), a);
    EXPECT_EQ(choose_anchor_geometry({c, DisplayGeometry{9, -300, 1, 1}}, "above"), c);  // equal top: the earlier
    // An empty list has no anchor, so the result is nullopt rather than a fallback geometry.
    EXPECT_EQ(choose_anchor_geometry({}, "right"), std::nullopt);
}

}  // namespace
}  // namespace lumenfold::geometry
