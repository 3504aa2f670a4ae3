/*
 * Tests the KScreen side of output setup: how a kscreen-doctor step is judged, the
 * atomic-then-staged command sequence, mirror mode, the wait for the scaled logical size before
 * positioning, the gap test between outputs, and the background reapply work that keeps correcting
 * the position until a newer generation or the end of layout work stops it. KscreenTest fixes a
 * 1920x1080 anchor at the origin, placement right at scale 1.0 and 120 fps, and leaves deferred
 * threads queued in t.deferred rather than running them. NormalisingPlasma answers geometry
 * queries by replaying the recorded commands on a Plasma that shifts its layout back to 0,0. The
 * PlasmaShell tests cover the reload script and its busctl and qdbus fallbacks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/output/kscreen_backend.h"
#include "common/output/plasma_shell.h"
#include "common/output/setup_display_output.h"
#include "common/text/text.h"
#include "tests/output/output_test_env.h"

namespace lumenfold::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OutputTest;

// Exit 1 with the unknown output named on standard error: rejected outright.
const lumenfold::testing::FakeResponse kRejected{.stderr_text = "Error: UNKNOWN OUTPUT DVI-I-1\n", .exit_code = 1};
// Exit 1 with no output, which the step runner still counts as applied.
const lumenfold::testing::FakeResponse kSilentExit1{.exit_code = 1};

// Configuration steps only: the listing calls made with -o are left out.
std::vector<std::string> step_lines(const OutputTest& t) {
    std::vector<std::string> out;
    for (const auto& line : t.lines_of("kscreen-doctor"))
        if (line != "kscreen-doctor -o") out.push_back(line);
    return out;
}

struct KscreenTest : ::testing::Test {
    KscreenTest() {
        t.backend = DisplayBackend::KdeKwin;
        // With the 1920-wide anchor at the origin, "right" places the virtual output at 1920,0.
        t.settings = {.display_scale = 1.0f, .display_mode = "extend", .display_placement = "right", .fps = 120};
        t.anchor = {.x = 0, .y = 0, .width = 1920, .height = 1080};
        t.run_threads_inline = false;  // background threads run only where a test asks
        // busctl is installed with a default response for any busctl call made during setup.
        t.tools.add("busctl");
    }
    OutputTest t;
};

TEST_F(KscreenTest, StepRejectionIsDecidedOnLowercasedStandardError) {
    struct Case {
        lumenfold::testing::FakeResponse response;
        bool applied;
        std::string log_fragment;
    };
    // Exit status alone does not decide: exit 1 with empty standard error, or with text only on
    // standard output, is accepted. Rejection comes from the standard error text, whatever its
    // case and with exit 1 or 2.
    const std::vector<Case> cases = {
        {{.exit_code = 0}, true, ""},
        {kSilentExit1, true, "kscreen-doctor step returned non-zero but treating as success (args: [\"output.DVI-I-1.enable\"]):  "},
        {kRejected, false, "kscreen-doctor step rejected (args: [\"output.DVI-I-1.enable\"]):  Error: UNKNOWN OUTPUT DVI-I-1"},
        {{.stderr_text = "no such output", .exit_code = 2}, false, "kscreen-doctor step rejected"},
        {{.stdout_text = "Invalid mode", .stderr_text = "Invalid mode", .exit_code = 1}, false, "kscreen-doctor step rejected"},
        {{.stdout_text = "invalid", .exit_code = 1}, true, "treating as success"},  // only standard error counts
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so each fragment must appear exactly once within that case.
        lumenfold::testing::LogCapture logs;
        // Adding the tool again replaces its response for this case.
        t.tools.add("kscreen-doctor", c.response);
        EXPECT_EQ(run_kscreen_doctor_step({"output.DVI-I-1.enable"}), c.applied) << c.response.stderr_text;
        if (!c.log_fragment.empty()) {
            EXPECT_EQ(logs.count_containing(c.log_fragment), 1) << c.log_fragment;
        }
    }
}

TEST_F(KscreenTest, StepThatCannotStartFails) {
    // kscreen-doctor is not installed in this test, so the step cannot start and reports false.
    EXPECT_FALSE(run_kscreen_doctor_step({"output.DVI-I-1.enable"}));
    EXPECT_EQ(t.logs.count_containing("Failed to execute kscreen-doctor step [\"output.DVI-I-1.enable\"]: "), 1);
}

TEST_F(KscreenTest, AtomicAttemptStopsAtTheFirstAcceptedModeSpelling) {
    // The session's rate is refused, 60 Hz is applied with kscreen-doctor's silent exit 1.
    t.tools.add_by_arguments("kscreen-doctor", {{"mode\\.1920x1080@120( |$)", {kRejected}},
                                                {"mode\\.1920x1080@60( |$)", {kSilentExit1}},
                                                {"^output\\.", {{}}}});
    // KScreen already reports the output at 1920,0, right of the 1920-wide anchor.
    t.kscreen_geometries = {DisplayGeometry{.x = 1920, .y = 0, .width = 1920, .height = 1080}};
    setup_display_output(t.env, 1920, 1080);
    const auto steps = step_lines(t);
    ASSERT_GE(steps.size(), 3u);
    // The first atomic try sends enable, the session's 120 Hz mode, scale and position in one
    // command; it is refused, so the 60 Hz spelling follows, and its silent exit 1 ends the atomic
    // tries.
    EXPECT_EQ(steps[0], "kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.mode.1920x1080@120 output.DVI-I-1.scale.1.000000 "
                        "output.DVI-I-1.position.1920,0");
    EXPECT_EQ(steps[1], "kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.mode.1920x1080@60 output.DVI-I-1.scale.1.000000 "
                        "output.DVI-I-1.position.1920,0");
    // Then the positioning sequence: enable+position, and after the pause nothing more, since
    // KScreen already shows the output there.
    EXPECT_THAT(std::vector<std::string>(steps.begin() + 2, steps.end()),
                ElementsAre("kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.position.1920,0"));
    EXPECT_TRUE(t.logs.contains("Atomic kscreen-doctor command succeeded for DVI-I-1 with mode output.DVI-I-1.mode.1920x1080@60"));
    EXPECT_TRUE(t.logs.contains("Positioned Plasma virtual output DVI-I-1 after KScreen reported new logical geometry 1920x1080."));
    EXPECT_TRUE(t.logs.contains("Configured output via staged kscreen-doctor commands."));
    // Two background jobs are queued, not run: the layout reapply first, then the Plasma desktop
    // sync.
    ASSERT_EQ(t.deferred.size(), 2u);
    EXPECT_EQ(t.deferred[0].name, "lumenfold-kscreen-layout-reapply");
    EXPECT_EQ(t.deferred[1].name, "lumenfold-plasma-desktop-sync");
}

TEST_F(KscreenTest, StagedFallbackAfterEveryAtomicFormIsRejected) {
    // Every atomic form (the three spellings, the mode-less one) and the session's rate: rejected.
    t.tools.add_by_arguments("kscreen-doctor", {{"^output\\.DVI-I-1\\.enable output\\.DVI-I-1\\.(mode|scale)", {kRejected}},
                                                {"^output\\.DVI-I-1\\.mode\\.1920x1080@120$", {kRejected}},
                                                {"^output\\.", {{}}}});
    t.kscreen_geometries = {DisplayGeometry{.x = 1920, .y = 0, .width = 1920, .height = 1080}};
    setup_display_output(t.env, 1920, 1080);
    const auto steps = step_lines(t);
    ASSERT_GE(steps.size(), 8u);
    // Entries 0 to 2 are the three atomic mode spellings and entry 3 the mode-less atomic form.
    // Then come the staged commands, one per step: enable, 120 Hz (rejected), 60 Hz, scale.
    EXPECT_THAT(std::vector<std::string>(steps.begin() + 3, steps.begin() + 8),
                ElementsAre("kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.scale.1.000000 output.DVI-I-1.position.1920,0",
                            "kscreen-doctor output.DVI-I-1.enable", "kscreen-doctor output.DVI-I-1.mode.1920x1080@120",
                            "kscreen-doctor output.DVI-I-1.mode.1920x1080@60", "kscreen-doctor output.DVI-I-1.scale.1.000000"));
    const auto sleeps = t.clock.sleeps();
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_THAT(std::vector<long long>(sleeps.begin(), sleeps.begin() + 2), ElementsAre(200, 150));
    EXPECT_TRUE(t.logs.contains("Atomic kscreen-doctor failed entirely for DVI-I-1; falling back to sequential commands."));
}

TEST_F(KscreenTest, MirrorSendsOnlyEnableModeAndMirror) {
    t.settings.display_mode = "mirror";
    // Every call answers with the listing; the steps ignore it, the primary lookup reads it.
    t.tools.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1\n\tenabled\n\tconnected\n\tpriority 1\n"
                                                  "Output: 2 DVI-I-1\n\tenabled\n\tconnected\n"});
    setup_display_output(t.env, 1920, 1080);
    // A single step: no scale or position is sent, and the mirror target is eDP-1, the block with
    // priority 1.
    EXPECT_THAT(step_lines(t),
                ElementsAre("kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.mode.1920x1080@120 output.DVI-I-1.mirror.eDP-1"));
    ASSERT_EQ(t.deferred.size(), 1u);  // the desktop sync only, no reapply thread
    EXPECT_EQ(t.deferred[0].name, "lumenfold-plasma-desktop-sync");
}

TEST_F(KscreenTest, PositionWaitsForTheScaledLogicalSize) {
    t.tools.add("kscreen-doctor");
    // A 2560-wide anchor puts the requested position at 2560,0.
    t.anchor = {.x = 0, .y = 0, .width = 2560, .height = 1440};
    // 1920x1080 at 1.5 is 1280x720 logically: 1277 is too far off, 1279x721 is close enough.
    t.kscreen_geometries = {std::nullopt, DisplayGeometry{.x = 5, .y = 0, .width = 1277, .height = 720},
                            DisplayGeometry{.x = 5, .y = 0, .width = 1279, .height = 721}};
    // Claim the newest layout generation for this placement, as a setup run does.
    const auto generation = ++KSCREEN_LAYOUT_GENERATION;
    // Fields in order: output, placement, scale, mode width and height, requested x and y,
    // generation.
    apply_kscreen_extend_position(t.env, {"DVI-I-1", "right", 1.5f, 1920, 1080, 0, 0, generation});
    // The polls see nothing, then 1277x720, which is 3 px short of 1280 and logged as attempt 2 of
    // 12, then 1279x721, which is close enough to end the wait.
    EXPECT_TRUE(t.logs.contains("Waiting for Plasma virtual output DVI-I-1 geometry to update from 1277x720 to 1280x720 (attempt 2/12)."));
    EXPECT_EQ(t.logs.count_containing("Waiting for Plasma"), 1);
    // The reported x is 5, not 2560, after the first enable+position, so the position alone is
    // sent once more.
    EXPECT_THAT(t.lines_of("kscreen-doctor"), ElementsAre("kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.position.2560,0",
                                                          "kscreen-doctor output.DVI-I-1.position.2560,0"));
    // Two pauses between the three polls and one inside the positioning sequence.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(100, 100, 100));
}

TEST_F(KscreenTest, InvisibleGeometryForcesTheRequestedPositionAfterTwelvePolls) {
    // KScreen refuses to enable the output together with a position, but takes the position.
    t.tools.add_by_arguments("kscreen-doctor", {{"^output\\.DVI-I-1\\.enable output\\.DVI-I-1\\.position", {kRejected}},
                                                {"^output\\.DVI-I-1\\.position\\.", {{}}}});
    const auto generation = ++KSCREEN_LAYOUT_GENERATION;
    // No geometries are scripted, so every poll sees nothing until the twelfth gives up.
    apply_kscreen_extend_position(t.env, {"DVI-I-1", "right", 1.0f, 1920, 1080, -1280, 40, generation});
    EXPECT_TRUE(t.logs.contains(
        "Plasma virtual output DVI-I-1 geometry was not visible after mode change; applying requested position fallback."));
    // A rejected enable+position falls back to the position alone.
    EXPECT_THAT(t.lines_of("kscreen-doctor"), ElementsAre("kscreen-doctor output.DVI-I-1.enable output.DVI-I-1.position.-1280,40",
                                                          "kscreen-doctor output.DVI-I-1.position.-1280,40",
                                                          "kscreen-doctor output.DVI-I-1.position.-1280,40"));
    EXPECT_EQ(t.clock.sleeps(), std::vector<long long>(12, 100));  // 11 between polls, 1 in the sequence
}

TEST(KscreenGap, TwoPixelsTouchThreeDoNot) {
    // The real display spans 0 to 1920 across and 0 to 1080 down.
    const std::vector<DisplayGeometry> reals = {{.x = 0, .y = 0, .width = 1920, .height = 1080}};
    struct Case {
        DisplayGeometry virtual_output;
        bool gap;
    };
    // Up to 2 px counts as touching, 3 px as a gap: 1922-1920=2, 1923-1920=3, on the left
    // -1282+1280=-2, and above -803+800=-3. At 1920,1080 the outputs meet only at a corner, with
    // no overlap along either edge, which counts as a gap.
    const std::vector<Case> cases = {
        {{.x = 1922, .y = 0, .width = 1280, .height = 800}, false},
        {{.x = 1923, .y = 0, .width = 1280, .height = 800}, true},
        {{.x = -1282, .y = 100, .width = 1280, .height = 800}, false},  // left edge
        {{.x = 0, .y = 1082, .width = 1280, .height = 800}, false},     // below
        {{.x = 0, .y = -803, .width = 1280, .height = 800}, true},      // above, 3 px away
        {{.x = 1920, .y = 1080, .width = 1280, .height = 800}, true},   // only a corner touches
    };
    for (const auto& c : cases)
        EXPECT_EQ(gap_between(c.virtual_output, reals).has_value(), c.gap) << c.virtual_output.x << "," << c.virtual_output.y;
}

TEST_F(KscreenTest, StaleReapplyThreadSendsNothing) {
    // A newer run took the next generation, or the desktop switched the output off (the reapply
    // work would enable it again).
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"newer run", [this] { setup_display_output(t.env, 1920, 1080); }},
        {"output switched off", [] { end_kscreen_layout_work(); }},
    };
    t.tools.add("kscreen-doctor");
    t.kscreen_geometries = {DisplayGeometry{.x = 1920, .y = 0, .width = 1920, .height = 1080}};
    // For each ending, queue a fresh reapply job, let that ending make it stale, then run it by
    // hand.
    for (const auto& [name, end] : endings) {
        // Clearing the queue makes front() this iteration's reapply job.
        t.deferred.clear();
        setup_display_output(t.env, 1920, 1080);
        auto older_reapply = std::move(t.deferred.front().body);
        end();
        // Drop the setup's calls and pauses so that only the stale job's activity is checked.
        t.tools.clear_calls();
        t.clock.clear();
        older_reapply();
        EXPECT_THAT(t.tools.call_lines(), IsEmpty()) << name;
        EXPECT_THAT(t.clock.sleeps(), ElementsAre(250)) << name;  // it noticed at its first check
    }
}

TEST_F(KscreenTest, ReapplyThreadCorrectsGapsThroughItsWholeSchedule) {
    t.tools.add("kscreen-doctor");
    t.reals = {{.x = 0, .y = 0, .width = 1920, .height = 1080}};
    t.kscreen_geometries = {DisplayGeometry{.x = 1930, .y = 0, .width = 1920, .height = 1080}};  // always 10 px away
    const auto generation = ++KSCREEN_LAYOUT_GENERATION;
    // The placement asks for 1920,0, while KScreen always reports 1930,0.
    run_kscreen_extend_position_reapply(t.env, {"DVI-I-1", "right", 1.0f, 1920, 1080, 1920, 0, generation});
    const auto sleeps = t.clock.sleeps();
    long long total = 0;
    for (auto s : sleeps) total += s;
    // 40.5 s of schedule, plus the pauses of the positioning sequences.
    EXPECT_EQ(total, 40500 + 5 * (100 + 50) + 15 * 100);
    // The gap is logged in two forms: five times as Plasma's placement, and by the monitor with
    // its check count up to check 15 of 15.
    EXPECT_EQ(t.logs.count_containing("Plasma placed virtual output DVI-I-1 with gap (at 1930,0 vs expected adjacent)."), 5);
    EXPECT_TRUE(t.logs.contains("Plasma gap monitor (check 15/15): virtual output DVI-I-1 at 1930,0 has gap from real displays. Correcting."));
}

// Plasma as the KWin guest shows it: a position command moves the output, then the whole layout
// is shifted so that it starts at 0,0. The layout is the replay of the kscreen-doctor commands
// seen so far, from a real display of 800x600 at 0,0 and a virtual output of 1280x800 that is
// either off or where Plasma put it by itself (right of the real display).
class NormalisingPlasma {
public:
    // The three geometry queries are answered from the replayed layout, so each call sees every
    // kscreen-doctor command recorded so far. The callbacks capture this, so the object must
    // outlive their use.
    NormalisingPlasma(OutputTest& t, bool enabled_at_start) : t_(t), enabled_at_start_(enabled_at_start) {
        t.env.kscreen_output_geometry = [this](const std::string&) { return layout().virtual_output; };
        t.env.anchor_geometry = [this](const std::string&) { return layout().real; };
        t.env.real_display_geometries = [this] { return std::vector<DisplayGeometry>{layout().real}; };
    }

    struct Layout {
        DisplayGeometry real{.x = 0, .y = 0, .width = 800, .height = 600};
        std::optional<DisplayGeometry> virtual_output;
        bool ever_apart = false;  // some command left a gap between the two, for however short
    };

    // Replays from scratch on every call; the result depends only on the recorded command lines
    // and the start state.
    Layout layout() const {
        Layout l;
        if (enabled_at_start_) l.virtual_output = DisplayGeometry{.x = 800, .y = 0, .width = 1280, .height = 800};
        for (const auto& line : t_.lines_of("kscreen-doctor")) {
            for (const auto word : lumenfold::text::words(line)) {
                // Enabling an output that is off places it where Plasma would, right of the real
                // display at real.x+800.
                if (word == "output.DVI-I-1.enable" && !l.virtual_output)
                    l.virtual_output = DisplayGeometry{.x = l.real.x + 800, .y = l.real.y, .width = 1280, .height = 800};
                constexpr std::string_view kPosition = "output.DVI-I-1.position.";
                // Only position words move the layout, and only once the output is on; a position
                // sent while it is off is ignored.
                if (!word.starts_with(kPosition) || !l.virtual_output) continue;
                const std::string xy(word.substr(kPosition.size()));
                const auto comma = xy.find(',');
                // The word holds x,y after the prefix: -1280,0 gives x=-1280 and y=0.
                l.virtual_output->x = std::stoi(xy.substr(0, comma));
                l.virtual_output->y = std::stoi(xy.substr(comma + 1));
                const auto min_x = std::min(l.real.x, l.virtual_output->x), min_y = std::min(l.real.y, l.virtual_output->y);
                // Shift both outputs by the smaller x and y so the layout starts at 0,0. For
                // -1280,0 with the real display at 0,0 the minimum x is -1280, which gives virtual
                // 0,0 and real 1280,0.
                l.real.x -= min_x, l.real.y -= min_y, l.virtual_output->x -= min_x, l.virtual_output->y -= min_y;
                // Checked after every position, so a gap left by any one command is remembered
                // even if a later command closes it.
                l.ever_apart = l.ever_apart || gap_between(*l.virtual_output, {l.real}).has_value();
            }
        }
        return l;
    }

private:
    OutputTest& t_;
    bool enabled_at_start_;
};

TEST_F(KscreenTest, LeftOfTheRealDisplayOnAPlasmaThatStartsItsLayoutAtTheOrigin) {
    // Off until the fallback enables it at the requested -1280,0, or switched on by Plasma at
    // its own place first. Either way the output ends left of the real display and stays there
    // through the whole re-placement schedule.
    t.tools.add("kscreen-doctor");
    // One pass with the output off at start, one with Plasma having enabled it at 800,0.
    for (const bool enabled_at_start : {false, true}) {
        // Each pass replays from an empty command history.
        t.tools.clear_calls();
        lumenfold::testing::LogCapture logs;
        // Rebinds the geometry callbacks in t.env to this pass's replay.
        NormalisingPlasma plasma(t, enabled_at_start);
        // Placement left at -1280,0, with one fresh generation shared by both calls below.
        const KscreenPlacement placement{"DVI-I-1", "left", 1.0f, 1280, 800, -1280, 0, ++KSCREEN_LAYOUT_GENERATION};
        apply_kscreen_extend_position(t.env, placement);
        run_kscreen_extend_position_reapply(t.env, placement);
        const auto layout = plasma.layout();
        ASSERT_TRUE(layout.virtual_output) << enabled_at_start;
        // Left and adjacent after normalising: virtual at 0, real at 1280.
        EXPECT_EQ(layout.virtual_output->x + 1280, layout.real.x) << enabled_at_start;
        EXPECT_EQ(layout.virtual_output->y, layout.real.y) << enabled_at_start;
        EXPECT_FALSE(layout.ever_apart) << enabled_at_start;
        EXPECT_EQ(logs.count_containing("with gap"), 0) << enabled_at_start;
        EXPECT_EQ(logs.count_containing("has gap"), 0) << enabled_at_start;
    }
}

TEST_F(KscreenTest, ARunThatWaitedForAnotherPlacesFromTheLayoutThatOneLeft) {
    // The display setup and the ensure-active runs both work out "left of the real display" at
    // -1280,0; the first one's placement makes Plasma shift the layout to 0,0 and 1280,0.
    t.tools.add("kscreen-doctor");
    t.settings.display_placement = "left";
    t.settings.fps = 30;
    NormalisingPlasma plasma(t, true);
    // Both requests are derived before either is applied, so both see the real display at 0,0 and
    // ask for -1280,0.
    const auto first = derive_setup_request(t.env, 1280, 800);
    const auto second = derive_setup_request(t.env, 1280, 800);
    ASSERT_EQ(second.position.x, -1280);
    // The first run makes Plasma shift to virtual 0,0 and real 1280,0. Sending -1280,0 again into
    // that layout would leave a 1280 px gap and set ever_apart.
    configure_kscreen_output(t.env, first);
    configure_kscreen_output(t.env, second);
    const auto layout = plasma.layout();
    ASSERT_TRUE(layout.virtual_output);
    EXPECT_EQ(layout.virtual_output->x + 1280, layout.real.x);
    EXPECT_FALSE(layout.ever_apart);
}

TEST(KscreenListing, ConnectedStateOfTheVirtualOutput) {
    // DVI-I-1-1 is disabled yet connected; the enabled state does not enter the decision.
    const std::string listing =
        "Output: 1 eDP-1\n\tenabled\n\tconnected\n"
        "Output: 2 DVI-I-1-1\n\tdisabled\n\tconnected\n"
        "Output: 3 DVI-I-1\n\tdisabled\n\tdisconnected\n";
    EXPECT_TRUE(kscreen_listing_shows_connected(listing));  // the first block of that name decides
    EXPECT_FALSE(kscreen_listing_shows_connected("Output: 3 DVI-I-1\n\tdisconnected\n"));
    // DVI-I-10 is another output, so no matching block is found and the answer is false.
    EXPECT_FALSE(kscreen_listing_shows_connected("Output: 3 DVI-I-10\n\tconnected\n"));
    EXPECT_FALSE(kscreen_listing_shows_connected(""));
}

TEST(PlasmaShell, ScriptIsTheFixedReloadText) {
    // The length and framing of the fixed script are pinned, so any edit to its text shows up
    // here.
    EXPECT_EQ(kPlasmaReloadDesktopsScript.size(), 534u);
    EXPECT_TRUE(kPlasmaReloadDesktopsScript.starts_with("\n(function () {\n"));
    EXPECT_TRUE(kPlasmaReloadDesktopsScript.ends_with("    }\n})();\n"));
}

TEST(PlasmaShell, FallsBackFromBusctlToQdbus) {
    OutputTest t;
    // busctl fails and qdbus6 is absent, so the next try is qdbus.
    t.tools.add("busctl", {.stderr_text = "no plasmashell", .exit_code = 1});
    t.tools.add("qdbus", {.stdout_text = "", .exit_code = 0});  // qdbus6 is not installed
    EXPECT_TRUE(sync_plasma_desktop_containments_once());
    const auto calls = t.tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    // busctl passes the script as an s argument to evaluateScript; qdbus takes the interface and
    // method joined, then the script as one argument.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--user", "call", "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                                       "evaluateScript", "s", kPlasmaReloadDesktopsScript}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript",
                                                       kPlasmaReloadDesktopsScript}));
    EXPECT_TRUE(t.logs.contains("PlasmaShell evaluateScript via busctl failed:  no plasmashell"));
    EXPECT_EQ(t.logs.count_containing("via qdbus6"), 0);  // skipped silently
}

TEST(PlasmaShell, SyncThreadRunsThreeTimesWhateverTheResults) {
    OutputTest t;
    // Every run, busctl fails silently and qdbus6 fails with "denied"; qdbus is not installed.
    t.tools.add("busctl", {.exit_code = 1});
    t.tools.add("qdbus6", {.stderr_text = "denied", .exit_code = 1});
    run_plasma_desktop_containment_sync(t.env);
    EXPECT_EQ(t.lines_of("busctl").size(), 3u);
    // Three runs with pauses of 500 and then 1500 between them, none after the last.
    EXPECT_THAT(t.clock.sleeps(), ElementsAre(500, 1500));
    EXPECT_EQ(t.logs.count_containing("PlasmaShell evaluateScript via qdbus6 failed:  denied"), 3);
    // No run succeeded, so the success line never appears.
    EXPECT_EQ(t.logs.count_containing("Synchronized Plasma desktop containments"), 0);
}

}  // namespace
}  // namespace lumenfold::output
