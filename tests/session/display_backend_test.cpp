// The display backend table and the runners that start desktop tools in the user's session.
#include <unistd.h>
#include <gtest/gtest.h>

#include "common/session/run_as_user.h"
#include "common/session/user_context.h"
#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"

namespace lumenfold::session {
namespace {

using testing::FakeTools;
using testing::LogCapture;
using testing::ScopedEnv;

// Names handed to FakeTools; each variable a test later reads from a recorded call's env is in
// this list, including LUMENFOLD_EXTRA, which only the extra-pairs runner test sets.
const std::vector<std::string> kSessionVars = {
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
    "XAUTHORITY",       "NIRI_SOCKET",         "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",          "LUMENFOLD_EXTRA"};

// Builds a Wayland context in which only the desktop name varies; display, niri socket, desktop
// session, bus address and Xauthority stay unset, so each test adds just the facts it checks. A
// nullopt desktop gives the three-pair minimal environment checked in the runner test.
UserContext wayland_context(std::optional<std::string> desktop) {
    UserContext context;
    context.username = "ana";
    context.home = "/home/ana";
    context.uid = ::geteuid();  // tools run as this account: no switch of user
    context.gid = ::getegid();
    context.gid = 1000;
    context.runtime_dir = "/run/user/1000";
    context.session_type = "wayland";
    context.wayland_display = "wayland-0";
    context.current_desktop = std::move(desktop);
    return context;
}

// Only the fake tools are on PATH, so a real kscreen-doctor or wlr-randr can never answer.
struct OnlyFakeTools {
    // Declared before path, so bin_dir exists when PATH is replaced; members are destroyed in
    // reverse order, so PATH is restored before the fake tools go away.
    FakeTools tools{kSessionVars};
    ScopedEnv path{"PATH", tools.bin_dir().string()};
};

// These contexts are decided from their fields alone: the empty call log at the end shows that no
// fake tool was started for any of them.
TEST(DisplayBackend, SessionFactsDecideBeforeAnyTool) {
    OnlyFakeTools fake;
    auto x11 = wayland_context("KDE");
    // Session type x11 together with a display wins over both the KDE desktop name and a niri
    // socket.
    x11.session_type = "x11";
    x11.display = ":0";
    x11.niri_socket = "/run/user/1000/niri.sock";
    EXPECT_EQ(detect_display_backend(x11), DisplayBackend::X11);

    auto niri = wayland_context("GNOME");
    // On Wayland a niri socket outranks the GNOME desktop name.
    niri.niri_socket = "/run/user/1000/niri.wayland-1.5.sock";
    EXPECT_EQ(detect_display_backend(niri), DisplayBackend::Niri);

    auto x11_without_display = wayland_context("GNOME");
    // Without DISPLAY, the x11 session type alone does not choose X11; the GNOME desktop name
    // decides instead.
    x11_without_display.session_type = "x11";
    EXPECT_EQ(detect_display_backend(x11_without_display), DisplayBackend::GnomeMutter);

    auto tty = wayland_context(std::nullopt);
    tty.session_type = "tty";
    // A display made only of blanks counts as none, so with no desktop name the backend stays
    // Unknown.
    tty.wayland_display = "  ";
    EXPECT_EQ(detect_display_backend(tty), DisplayBackend::Unknown);

    // A prefixed desktop list such as ubuntu:GNOME is still recognised as GNOME.
    EXPECT_EQ(detect_display_backend(wayland_context("ubuntu:GNOME")), DisplayBackend::GnomeMutter);
    EXPECT_EQ(detect_display_backend(wayland_context("Hyprland")), DisplayBackend::Wlroots);
    EXPECT_EQ(detect_display_backend(wayland_context("COSMIC")), DisplayBackend::WaylandGeneric);
    EXPECT_TRUE(fake.tools.calls().empty());
}

TEST(DisplayBackend, KdeStaysKdeWhenKscreenDoctorFails) {
    OnlyFakeTools fake;
    // add_sequence gives one response per call, in order: the first run lists an output, the
    // second exits with 1 and writes to stderr.
    fake.tools.add_sequence("kscreen-doctor", {{.stdout_text = "Output: 1 eDP-1\n", .exit_code = 0},
                                               {.stderr_text = "kscreen-doctor: no backend\n", .exit_code = 1}});
    LogCapture log;
    const auto context = wayland_context("KDE");
    EXPECT_EQ(detect_display_backend(context), DisplayBackend::KdeKwin);
    // After the successful first run, no failure line has been logged yet.
    EXPECT_EQ(log.count_containing("kscreen-doctor failed"), 0);
    EXPECT_EQ(detect_display_backend(context), DisplayBackend::KdeKwin);
    // The failed second run still yields KdeKwin; only the log records the failure.
    EXPECT_TRUE(log.contains("kscreen-doctor failed to run, but keeping KdeKwin backend for input mapping"));

    // Two calls show that detect_display_backend keeps no earlier answer; DisplayBackendCache is
    // the layer that avoids rerunning the tool.
    const auto calls = fake.tools.calls("kscreen-doctor");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-o"}));
    // The tool's environment comes from the context, not from the test process.
    EXPECT_EQ(calls[0].env.at("XDG_CURRENT_DESKTOP"), "KDE");
    EXPECT_EQ(calls[0].env.at("XDG_RUNTIME_DIR"), "/run/user/1000");
}

// For a Wayland desktop the table does not name, the result rests on wlr-randr's exit code: exit 0
// means Wlroots even with empty stdout or only stderr output, while a nonzero exit or a missing
// tool gives WaylandGeneric.
TEST(DisplayBackend, UnknownWaylandDesktopAsksWlrRandr) {
    struct Case {
        const char* name;
        std::optional<testing::FakeResponse> wlr_randr;  // nothing: not installed
        DisplayBackend expected;
    };
    const std::vector<Case> cases = {
        {"not installed", std::nullopt, DisplayBackend::WaylandGeneric},
        {"lists outputs", testing::FakeResponse{.stdout_text = "eDP-1 \"BOE 0x0BCA\"\n  Enabled: yes\n"},
         DisplayBackend::Wlroots},
        {"only a message on stderr", testing::FakeResponse{.stderr_text = "compositor has no output manager\n"},
         DisplayBackend::Wlroots},
        // sway with the EVDI card as its only GPU, before the virtual monitor is connected.
        {"no output yet", testing::FakeResponse{.stdout_text = ""}, DisplayBackend::Wlroots},
        {"fails", testing::FakeResponse{.stdout_text = "eDP-1\n", .exit_code = 1}, DisplayBackend::WaylandGeneric},
    };
    for (const auto& c : cases) {
        // A fresh OnlyFakeTools per case, so no fake or call log carries over to the next case.
        OnlyFakeTools fake;
        if (c.wlr_randr) fake.tools.add("wlr-randr", *c.wlr_randr);
        EXPECT_EQ(detect_display_backend(wayland_context("XFCE")), c.expected) << c.name;
        // The call count is checked only when the fake exists; a tool that is not installed leaves
        // nothing to count.
        if (c.wlr_randr) {
            EXPECT_EQ(fake.tools.calls("wlr-randr").size(), 1u) << c.name;
        }
    }
}

TEST(DesktopFamily, FromTheContext) {
    auto x11 = wayland_context("KDE");
    x11.session_type = "x11";
    x11.display = ":0";
    // Unlike detect_display_backend, which gives X11 here, the family of an X11 session with a
    // display is Unknown even though the desktop name is KDE.
    EXPECT_EQ(detect_desktop_family(x11), DesktopFamily::Unknown);
    auto niri = wayland_context("GNOME");
    niri.niri_socket = "/run/user/1000/niri.sock";
    EXPECT_EQ(detect_desktop_family(niri), DesktopFamily::Wlroots);
    auto plasma = wayland_context(std::nullopt);
    // With no desktop name, desktop_session alone is enough to classify the family.
    plasma.desktop_session = "plasmawayland";
    EXPECT_EQ(detect_desktop_family(plasma), DesktopFamily::Kde);
}

// Sets every optional field, so session_environment has a value for each pair it can emit.
UserContext full_context() {
    auto context = wayland_context("niri");
    context.desktop_session = "niri";
    context.dbus_session_bus_address = "unix:path=/run/user/1000/bus";
    context.display = ":1";
    context.xauthority = "/run/user/1000/.mutter-Xwaylandauth.AB12CD";
    context.niri_socket = "/run/user/1000/niri.wayland-1.1234.sock";
    return context;
}

TEST(SessionRunners, EnvironmentInOrderWithNiriSocketOnlyForTheOutputLayer) {
    using Pairs = EnvPairs;
    const auto context = full_context();
    // The pairs come in a fixed order that does not depend on the order in which the fields were
    // set.
    const Pairs expected_without = {
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "niri"},
        {"DESKTOP_SESSION", "niri"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"DISPLAY", ":1"},
        {"XAUTHORITY", "/run/user/1000/.mutter-Xwaylandauth.AB12CD"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
    };
    EXPECT_EQ(session_environment(context, false), expected_without);
    auto expected_with = expected_without;
    // Index 6 falls right after XAUTHORITY (index 5) and before WAYLAND_DISPLAY, so NIRI_SOCKET
    // has a fixed position of its own.
    expected_with.insert(expected_with.begin() + 6, {"NIRI_SOCKET", "/run/user/1000/niri.wayland-1.1234.sock"});
    EXPECT_EQ(session_environment(context, true), expected_with);

    const Pairs minimal = {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
                           {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    // Unset fields are left out rather than sent empty: even when NIRI_SOCKET is asked for, only
    // the three pairs that always have values remain.
    EXPECT_EQ(session_environment(wayland_context(std::nullopt), true), minimal);

    const auto command = command_as_user(context, "niri");
    EXPECT_EQ(command.program, "niri");
    EXPECT_TRUE(command.args.empty());
    // command_as_user gives the environment without NIRI_SOCKET and no arguments.
    EXPECT_EQ(command.extra_env, expected_without);
}

TEST(SessionRunners, OutputLayerRunnerLogsAndLetsExtraPairsOverride) {
    FakeTools tools(kSessionVars);
    tools.add("niri", {.stdout_text = "Output \"DVI-I-1\"\n", .stderr_text = "warn\n", .exit_code = 3});
    LogCapture log;
    // Extra pairs go after the context's pairs: an existing name takes the caller's value, and a
    // new name is added.
    const auto finished = output::run_command_as_user(full_context(), "niri", {"msg", "outputs"},
                                                      {{"WAYLAND_DISPLAY", "wayland-9"}, {"LUMENFOLD_EXTRA", "1"}});
    ASSERT_TRUE(finished.has_value());
    // A nonzero exit is still a finished result; an empty optional is kept for a program that
    // could not be started.
    EXPECT_EQ(finished->exit_code, 3);
    EXPECT_EQ(finished->stdout_text(), "Output \"DVI-I-1\"\n");
    EXPECT_EQ(finished->stderr_text(), "warn\n");
    const auto calls = tools.calls("niri");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"msg", "outputs"}));
    // The output runner is the one that passes the niri socket to the tool.
    EXPECT_EQ(calls[0].env.at("NIRI_SOCKET"), "/run/user/1000/niri.wayland-1.1234.sock");
    EXPECT_EQ(calls[0].env.at("WAYLAND_DISPLAY"), "wayland-9");
    EXPECT_EQ(calls[0].env.at("LUMENFOLD_EXTRA"), "1");
    // One log line per run, holding the command line and the final environment.
    EXPECT_EQ(log.count_containing("Running command as user: "), 1);
    EXPECT_EQ(log.count_containing("niri msg outputs"), 1);
    // The overridden variable appears once, with the caller's value.
    EXPECT_EQ(log.count_containing("WAYLAND_DISPLAY=\"wayland-9\""), 1);
    EXPECT_EQ(log.count_containing("WAYLAND_DISPLAY=\"wayland-0\""), 0);
}

TEST(SessionRunners, ShellRunnerHasNoNiriSocketAndNoLogLine) {
    FakeTools tools(kSessionVars);
    tools.add("gsettings", {.stdout_text = "'default'\n"});
    // Unsets any NIRI_SOCKET the test process inherited, so the assertion below can only see a
    // value the runner itself passed.
    ScopedEnv inherited("NIRI_SOCKET", std::nullopt);
    LogCapture log;
    const auto finished = shell::run_command_as_user(full_context(), "gsettings", {"get", "a", "b"});
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->success());
    const auto calls = tools.calls("gsettings");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].env.contains("NIRI_SOCKET"));
    EXPECT_EQ(calls[0].env.at("DISPLAY"), ":1");
    // The shell runner writes no log line for a run.
    EXPECT_EQ(log.count_containing("Running command as user"), 0);
}

TEST(SessionRunners, StartFailureIsAnErrorValue) {
    // PATH holds only the empty fake bin directory, so the tool below cannot be found anywhere.
    OnlyFakeTools fake;
    EXPECT_FALSE(output::run_command_as_user(full_context(), "lumenfold-missing-tool", {}).has_value());
    EXPECT_FALSE(shell::run_command_as_user(full_context(), "lumenfold-missing-tool", {}).has_value());
}

}  // namespace
}  // namespace lumenfold::session
