/*
 * Exercises wait_for_display_device and prime_output_after_buffer_registration through a
 * DesktopProbe whose hooks all come from the fixture. The user context is a fixed Wayland session
 * and the backend is chosen per test. Commands really launch the fake tools on PATH, KScreen
 * queries are answered by a fixture lambda, ensure-active starts are recorded, and a manual clock
 * advances only when the code pauses. Each test checks how often the backend's tool was asked, how
 * much clock time passed and what was logged.
 */
#include "daemon/evdi_manager/output_presence.h"

#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;
using session::DisplayBackend;
using testing::FakeResponse;

// The desktop user's session and the desktop tools as fake programs on PATH.
class OutputPresence : public ::testing::Test {
protected:
    // The variables named here are recorded with each fake call, so the Wlroots test can read
    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR back from the first call.
    OutputPresence() : tools({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
        context.username = "tablet-user";
        context.home = "/home/tablet-user";
        context.uid = ::geteuid();  // tools run as this account: no switch of user
        context.gid = ::getegid();
        context.runtime_dir = "/run/user/1000";
        context.session_type = "wayland";
        context.wayland_display = "wayland-1";
    }

    // Every hook captures the fixture, so a probe must not outlive it. The backend hook ignores
    // the context it gets, and run_as_user goes to the real run_command_as_user, so tools really
    // start.
    DesktopProbe probe(DisplayBackend backend) {
        return DesktopProbe{
            .user_context = [this] { return context; },
            .backend = [backend](const session::UserContext&) { return backend; },
            .run_as_user =
                [](const session::UserContext& ctx, const std::string& program, const std::vector<std::string>& args,
                   const session::EnvPairs& extra_env) {
                    return session::output::run_command_as_user(ctx, program, args, extra_env);
                },
            .kscreen_output_connected_now =
                [this](const std::string& name) {
                    kscreen_queries.push_back(name);
                    // Connected only on the kscreen_connected_on-th query: with 12, queries 1 to
                    // 11 answer false and the 12th true. The default -1 never matches a count,
                    // which starts at 1.
                    return static_cast<int>(kscreen_queries.size()) == kscreen_connected_on;
                },
            .start_ensure_active = [this](std::uint32_t w, std::uint32_t h) { ensure_active.emplace_back(w, h); },
            .clock = &clock,
        };
    }

    testing::FakeTools tools;
    testing::ManualClock clock;
    testing::LogCapture logs;
    session::UserContext context;
    std::vector<std::string> kscreen_queries;
    int kscreen_connected_on = -1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ensure_active;
};

// DVI-I-10 is another connector: its name merely begins like the virtual one's.
const char* kWlrWithout = "eDP-1 \"Built-in\"\n  Enabled: yes\nDVI-I-10 \"Dock\"\n  Enabled: yes\n";
// The virtual output counts as present even with Enabled: no, since the wait ends successfully on
// this answer.
const char* kWlrWith = "eDP-1 \"Built-in\"\n  Enabled: yes\nDVI-I-1 \"Virtual\"\n  Enabled: no\n";

TEST_F(OutputPresence, WlrootsPollsWlrRandrInTheUsersSessionUntilTheOutputAppears) {
    tools.add_sequence("wlr-randr", {{kWlrWithout}, {kWlrWithout}, {kWlrWith}});
    EXPECT_TRUE(wait_for_display_device("DVI-I-1", 5, probe(DisplayBackend::Wlroots)));
    const auto calls = tools.calls("wlr-randr");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].args.empty());
    EXPECT_EQ(calls[0].env.at("WAYLAND_DISPLAY"), "wayland-1");
    EXPECT_EQ(calls[0].env.at("XDG_RUNTIME_DIR"), "/run/user/1000");
    // Three tries, and the output is found on the last: a 100 ms pause follows each of the two
    // failed tries and none follows the success.
    EXPECT_EQ(clock.elapsed(), 200ms);
    EXPECT_TRUE(logs.contains("Display device DVI-I-1 detected in compositor after 3 attempts."));
}

TEST_F(OutputPresence, NiriGivesUpAfterItsAttemptsWithAPauseAfterEachTry) {
    tools.add("wlr-randr", {kWlrWithout});
    EXPECT_FALSE(wait_for_display_device("DVI-I-1", 5, probe(DisplayBackend::Niri)));
    EXPECT_EQ(tools.calls("wlr-randr").size(), 5u);
    // All five tries fail, and each is followed by a pause, the last included: 5 × 100 ms.
    EXPECT_EQ(clock.elapsed(), 500ms);
}

TEST_F(OutputPresence, AToolThatCannotRunCountsAsAFailedTry) {
    testing::ScopedEnv path("PATH", tools.bin_dir().string());  // no wlr-randr anywhere
    // No wlr-randr was added to the fake folder, so every launch fails and still costs a pause: 3
    // tries, 300 ms.
    EXPECT_FALSE(wait_for_display_device("DVI-I-1", 3, probe(DisplayBackend::Wlroots)));
    EXPECT_EQ(clock.elapsed(), 300ms);
}

TEST_F(OutputPresence, X11ReadsXrandrAndTriesAtLeastTwentyTimes) {
    const FakeResponse absent{"Screen 0: minimum 8 x 8\neDP-1 connected primary 2560x1440+0+0\n"
                              "DVI-I-1 disconnected (normal left inverted right x axis y axis)\n"
                              "DVI-I-10 connected\n"};
    const FakeResponse present{"Screen 0: minimum 8 x 8\nDVI-I-1-1 connected (normal left inverted right)\n"};
    // Six answers show DVI-I-1 disconnected and DVI-I-10 connected, neither of which may count;
    // the seventh matches through the longer name DVI-I-1-1.
    std::vector<FakeResponse> sequence(6, absent);
    sequence.push_back(present);
    tools.add_sequence("xrandr", sequence);
    // Five tries are asked for, yet seven happen: on X11 the count is raised to at least 20.
    EXPECT_TRUE(wait_for_display_device("DVI-I-1", 5, probe(DisplayBackend::X11)));
    EXPECT_THAT(tools.calls("xrandr")[0].args, ::testing::ElementsAre("--query"));
    EXPECT_EQ(tools.calls("xrandr").size(), 7u);
    EXPECT_TRUE(logs.contains("Display device DVI-I-1 detected by XRandr after 7 attempts."));

    // Empties the call log so the next count covers only the second wait, which stops at the
    // 20-try floor.
    tools.clear_calls();
    tools.add("xrandr", absent);
    EXPECT_FALSE(wait_for_display_device("DVI-I-1", 5, probe(DisplayBackend::X11)));
    EXPECT_EQ(tools.calls("xrandr").size(), 20u);
}

TEST_F(OutputPresence, KdeAsksKScreenAtLeastTwentyTimes) {
    kscreen_connected_on = 12;
    // Five asked, twelve needed: KScreen also gets at least 20 tries, so the 12th query still
    // runs.
    EXPECT_TRUE(wait_for_display_device("DVI-I-1", 5, probe(DisplayBackend::KdeKwin)));
    EXPECT_EQ(kscreen_queries.size(), 12u);
    EXPECT_EQ(kscreen_queries[0], "DVI-I-1");
    EXPECT_TRUE(logs.contains("Display device DVI-I-1 detected by KScreen after 12 attempts."));

    kscreen_queries.clear();
    kscreen_connected_on = -1;
    EXPECT_FALSE(wait_for_display_device("DVI-I-1", 30, probe(DisplayBackend::KdeKwin)));
    EXPECT_EQ(kscreen_queries.size(), 30u);
}

TEST_F(OutputPresence, GnomeAndOtherCompositorsNeedNoWait) {
    for (const auto backend : {DisplayBackend::GnomeMutter, DisplayBackend::WaylandGeneric, DisplayBackend::Unknown}) {
        // These backends report the output present at once, without a tool, a KScreen query or a
        // pause.
        EXPECT_TRUE(wait_for_display_device("DVI-I-1", 5, probe(backend)));
    }
    EXPECT_TRUE(tools.calls().empty());
    EXPECT_TRUE(kscreen_queries.empty());
    EXPECT_EQ(clock.elapsed(), 0ms);
}

// The connector name is fixed inside the function. After spaces, the line must begin with DVI-I-1
// or a dash-suffixed form of it, followed by the word connected.
TEST(XrandrLine, MatchesTheNameOrALongerConnectorNameThatIsConnected) {
    EXPECT_TRUE(xrandr_line_shows_connected("DVI-I-1 connected 1920x1080+0+0"));
    EXPECT_TRUE(xrandr_line_shows_connected("  DVI-I-1-2   connected"));
    EXPECT_FALSE(xrandr_line_shows_connected("DVI-I-1 disconnected"));
    EXPECT_FALSE(xrandr_line_shows_connected("DVI-I-10 connected"));
    EXPECT_FALSE(xrandr_line_shows_connected("DVI-I-1"));
    EXPECT_FALSE(xrandr_line_shows_connected("eDP-1 connected primary DVI-I-1"));
}

// X11 and KdeKwin start ensure-active with the given size, GnomeMutter only logs, and Wlroots does
// nothing, hence three log lines.
TEST_F(OutputPresence, PrimingReappliesTheOutputOnX11AndKdeAndWaitsOnGnome) {
    prime_output_after_buffer_registration(1920, 1080, probe(DisplayBackend::X11));
    prime_output_after_buffer_registration(2560, 1600, probe(DisplayBackend::KdeKwin));
    prime_output_after_buffer_registration(800, 600, probe(DisplayBackend::GnomeMutter));
    prime_output_after_buffer_registration(800, 600, probe(DisplayBackend::Wlroots));
    EXPECT_THAT(ensure_active, ::testing::ElementsAre(std::pair{1920u, 1080u}, std::pair{2560u, 1600u}));
    EXPECT_TRUE(logs.contains(
        "Reapplying X11 output state after EVDI buffer registration to trigger initial desktop repaint."));
    EXPECT_TRUE(logs.contains(
        "Reapplying Plasma output state after EVDI buffer registration to trigger initial desktop repaint."));
    EXPECT_TRUE(logs.contains("Postponing GNOME display config until first frame is painted."));
    EXPECT_EQ(logs.lines().size(), 3u);
}

}  // namespace
}  // namespace lumenfold::evdi_manager
