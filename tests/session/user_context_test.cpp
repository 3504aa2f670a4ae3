/*
 * Tests how a UserContext is built: the account is picked from environment names and an account
 * database, and the session variables are then read from the environ of a compositor or another
 * program of the user under /proc. If no such program can be read, the user's service manager is
 * asked instead, and probes of the runtime directory, the process environment and home files fill
 * any gaps left. The SessionMachine fixture points SessionSources at a temporary /proc, /run/user
 * and os-release, a fixed account list, an injectable real uid and a manager callback that records
 * who asked. Other tests cover the manager's quoted output, socket and session-type probes, OS id
 * parsing, the desktop name tables and the two minute-long caches driven by a manual clock.
 */
#include "common/session/user_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/session/backend_cache.h"
#include "common/session/session_text.h"
#include "tests/session/session_fixture.h"
#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"

namespace lumenfold::session {
namespace {

namespace fs = std::filesystem;
using testing::add_process;
using testing::CleanSessionEnv;
using testing::ListeningSocket;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The process's own effective uid, given to ana so that /proc entries created by this process
// belong to the user being looked up.
const std::uint32_t kOwnUid = static_cast<std::uint32_t>(::geteuid());

// A machine of fixtures: /proc, /run/user and /etc/os-release under one temporary folder, and a
// password database with the account "ana" (this process's uid, so /proc entries need no chown).
class SessionMachine : public ::testing::Test {
protected:
    TempDir root;
    TempDir ana_home;
    // Members are built in declaration order, so the cleared environment is in place before SetUp
    // and before the ScopedEnv values each test adds on top.
    CleanSessionEnv clean_env;
    fs::path proc = root.path() / "proc";
    fs::path run_user = root.path() / "run" / "user";
    // The per-uid runtime directory; tests expect ana's context.runtime_dir to equal it, and
    // root's to be run_user/0.
    fs::path runtime_dir = run_user / std::to_string(kOwnUid);

    // /proc starts empty, so by default no session program is found.
    void SetUp() override {
        fs::create_directories(proc);
        fs::create_directories(runtime_dir);
    }

    // What the user's service manager answers, and for whom it was asked.
    std::optional<std::map<std::string, std::string>> manager_env;
    // Each UserContext the manager callback received; empty means the service manager was not
    // consulted.
    std::vector<UserContext> manager_asked;

    // The uid and gid callbacks both return real_uid; sudo tests pass 0. The manager callback
    // returns whatever manager_env holds at call time, so a test can change it between
    // computations.
    SessionSources sources(std::vector<Account> accounts, std::uint32_t real_uid = kOwnUid) {
        return SessionSources{
            .proc_dir = proc,
            .os_release = root.path() / "etc" / "os-release",
            .run_user_dir = run_user,
            .accounts = AccountDatabase::fixed(std::move(accounts)),
            .real_uid = [real_uid] { return real_uid; },
            .real_gid = [real_uid] { return real_uid; },
            .manager_environment =
                [this](const UserContext& user) {
                    manager_asked.push_back(user);
                    return manager_env;
                },
        };
    }
    Account ana() const { return {"ana", ana_home.path(), kOwnUid, 1000}; }
};

// Among processes of the user whose comm is exactly a compositor name, the highest pid wins:
// kwin_wayland at 1530 beats gnome-shell at 812.
TEST_F(SessionMachine, HighestCompositorProcessOfTheUserGivesTheEnvironment) {
    add_process(proc, 812, "gnome-shell", {"XDG_CURRENT_DESKTOP=GNOME", "WAYLAND_DISPLAY=wayland-0"});
    // Besides the session values, these entries exercise the parser: a line without '=', a value
    // that is not valid UTF-8, padded key and value, and a duplicate key.
    add_process(proc, 1530, "kwin_wayland",
                {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0",
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "NOEQUALSIGN", "BAD=\xff\xfe",
                 " PADDED = value ", "DESKTOP_SESSION=first", "DESKTOP_SESSION=plasmawayland"});
    // Higher pids, but bash is not a compositor and sway-helper only contains a compositor name,
    // so neither of them is chosen.
    add_process(proc, 1700, "bash", {"XDG_CURRENT_DESKTOP=shell-not-a-compositor"});
    add_process(proc, 1701, "sway-helper", {"XDG_CURRENT_DESKTOP=not-exactly-sway"});
    write_file(proc / "self" / "comm", "sway\n");  // not a process id
    // Only root can chown to another uid; there a newer sway owned by someone else must be passed
    // over.
    if (::geteuid() == 0) {
        add_process(proc, 9000, "sway", {"XDG_CURRENT_DESKTOP=someone-else"});
        ASSERT_EQ(::chown((proc / "9000").c_str(), kOwnUid + 1, 0), 0);
    }

    const auto env = get_active_session_env(kOwnUid, proc);
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->at("XDG_CURRENT_DESKTOP"), "KDE");
    EXPECT_EQ(env->at("DESKTOP_SESSION"), "plasmawayland");  // a later duplicate replaces
    EXPECT_EQ(env->at("PADDED"), "value");
    EXPECT_FALSE(env->contains("BAD"));
    EXPECT_FALSE(env->contains("NOEQUALSIGN"));

    // The chosen environ feeds the context's session type, desktop, bus address and display
    // fields.
    const auto context = compute_user_context(sources({ana()}));
    EXPECT_EQ(context.session_type, "wayland");
    EXPECT_EQ(context.current_desktop, "KDE");
    EXPECT_EQ(context.desktop_session, "plasmawayland");
    EXPECT_EQ(context.dbus_session_bus_address, "unix:path=/run/user/1000/bus");
    EXPECT_EQ(context.wayland_display, "wayland-0");
}

// A daemon running as a user service cannot read kwin_wayland's environment (the compositor
// holds capabilities); the session's other programs carry the same variables.
TEST_F(SessionMachine, UnreadableCompositorEnvironmentFallsBackToAProgramOfTheSession) {
    add_process(proc, 1530, "kwin_wayland", {});
    // A missing environ file stands for one that cannot be read.
    fs::remove(proc / "1530" / "environ");
    add_process(proc, 1600, "plasmashell",
                {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0",
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"});
    add_process(proc, 1700, "ssh-agent", {"SSH_AUTH_SOCK=/tmp/agent"});  // newer, but no session variables
    // Newer than plasmashell, but with only a desktop name and no display variable, so it is not
    // taken as the session's source.
    add_process(proc, 1701, "cron-job", {"XDG_CURRENT_DESKTOP=KDE"});    // a desktop name without a display

    const auto context = compute_user_context(sources({ana()}));
    EXPECT_EQ(context.current_desktop, "KDE");
    EXPECT_EQ(context.session_type, "wayland");
    EXPECT_EQ(context.dbus_session_bus_address, "unix:path=/run/user/1000/bus");
    EXPECT_EQ(context.wayland_display, "wayland-0");
}

// A user service on systemd 254 and later reads no program of the session (they hold an ambient
// capability it lacks); the desktop publishes its variables in the user's service manager.
TEST_F(SessionMachine, WithNoReadableSessionProgramTheServiceManagerNamesTheSession) {
    add_process(proc, 1530, "mutter", {});
    fs::remove(proc / "1530" / "environ");
    // The manager's answer can include unrelated variables such as PATH; only the session fields
    // are asserted.
    manager_env = std::map<std::string, std::string>{{"XDG_CURRENT_DESKTOP", "GNOME"},
                                                     {"XDG_SESSION_TYPE", "wayland"},
                                                     {"WAYLAND_DISPLAY", "wayland-1"},
                                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/dbus-session"},
                                                     {"PATH", "/usr/bin"}};
    testing::LogCapture log;
    const auto context = compute_user_context(sources({ana()}));
    EXPECT_EQ(context.current_desktop, "GNOME");
    EXPECT_EQ(context.session_type, "wayland");
    EXPECT_EQ(context.wayland_display, "wayland-1");
    EXPECT_EQ(context.dbus_session_bus_address, "unix:path=/tmp/dbus-session");
    // Asked exactly once, with the context of the account already resolved: uid, name and runtime
    // directory.
    ASSERT_EQ(manager_asked.size(), 1u);
    EXPECT_EQ(manager_asked[0].uid, kOwnUid);
    EXPECT_EQ(manager_asked[0].username, "ana");
    EXPECT_EQ(manager_asked[0].runtime_dir, runtime_dir.string());
    // The /proc lookup is logged as empty before the manager's answer is used.
    EXPECT_TRUE(log.contains("active_env for uid " + std::to_string(kOwnUid) + ": is_some=false"));
    EXPECT_TRUE(log.contains("Session environment for uid " + std::to_string(kOwnUid) + " from the user's service manager"));

    // A manager that knows of no desktop yet (started before the desktop published) names nothing.
    manager_env = std::map<std::string, std::string>{{"PATH", "/usr/bin"}, {"HOME", "/home/ana"}};
    // The process environment is cleared and /proc has no readable program, so a manager answer
    // without a desktop leaves current_desktop empty.
    EXPECT_EQ(compute_user_context(sources({ana()})).current_desktop, std::nullopt);

    // A readable program of the session is read first; the manager is not asked.
    manager_asked.clear();
    // The kernel cuts comm to fifteen characters, hence the trailing dash.
    add_process(proc, 1600, "gnome-terminal-", {"XDG_CURRENT_DESKTOP=ubuntu:GNOME", "WAYLAND_DISPLAY=wayland-0"});
    EXPECT_EQ(compute_user_context(sources({ana()})).current_desktop, "ubuntu:GNOME");
    // A readable /proc program is used first, so the callback never ran.
    EXPECT_TRUE(manager_asked.empty());
}

TEST(ManagerEnvironment, SystemdsQuotingIsDecodedAndUnsafeValuesSkipped) {
    // Each line is NAME=value. $'...' values are unquoted, with \' and octal or hex escapes
    // decoded, and a later line for the same name replaces the earlier one. A whole line is
    // dropped on an escape the parser does not take, on any control character, raw or decoded, on
    // bytes that are not valid UTF-8, on a name that starts with a digit or holds a dash, on an
    // empty name or on a missing '='.
    const auto env = parse_manager_environment(
        "XDG_CURRENT_DESKTOP=KDE\n"
        "WAYLAND_DISPLAY=wayland-0\n"
        "DESKTOP_SESSION=$'plasma wayland'\n"                  // quoted for the blank
        "XDG_DATA_DIRS=$'/usr/share:/home/ana/it\\'s'\n"      // an escaped quote
        "GREETING=$'caf\\303\\251 \\x41'\n"                // octal and hex bytes: "café A"
        "BELL=$'ring\\a'\n"                                   // an escape this reader does not take
        "NEWLINE=$'two\\nlines'\n"                           // would decode to a control character
        "RAW=with\x1b[2Jescape\n"                            // a control character as it is
        "BAD_UTF8=\xff\xfe\n"
        "9STARTS_WITH_DIGIT=x\n"
        "HAS-DASH=x\n"
        "=empty name\n"
        "no equals sign\n"
        "\n"
        "XDG_CURRENT_DESKTOP=GNOME\n");                       // a later name wins
    // Only these five names survive; a rejected line is dropped whole rather than kept with part
    // of its value.
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"XDG_CURRENT_DESKTOP", "GNOME"},
                                                      {"WAYLAND_DISPLAY", "wayland-0"},
                                                      {"DESKTOP_SESSION", "plasma wayland"},
                                                      {"XDG_DATA_DIRS", "/usr/share:/home/ana/it's"},
                                                      {"GREETING", "caf\xc3\xa9 A"}}));
}

TEST_F(SessionMachine, NoCompositorOrUnreadableProcGivesNoEnvironment) {
    // Xorg is not a compositor, and a /proc folder that does not exist gives an empty result
    // rather than an error.
    add_process(proc, 400, "Xorg", {"DISPLAY=:0"});
    EXPECT_FALSE(get_active_session_env(kOwnUid, proc).has_value());
    EXPECT_FALSE(get_active_session_env(kOwnUid, root.path() / "no-proc").has_value());
}

TEST_F(SessionMachine, SudoUserNamesTheDesktopUser) {
    ScopedEnv sudo_user("SUDO_USER", "ana");
    ScopedEnv user("USER", "root");
    testing::LogCapture log;
    // Real uid 0 plays the role of a process run through sudo; SUDO_USER=ana is chosen over
    // USER=root.
    const auto context = compute_user_context(sources({ana(), {"root", "/root", 0, 0}}, 0));
    EXPECT_EQ(context.username, "ana");
    EXPECT_EQ(context.home, ana_home.path());
    EXPECT_EQ(context.uid, kOwnUid);
    EXPECT_EQ(context.gid, 1000u);
    EXPECT_EQ(context.runtime_dir, runtime_dir.string());
    // The /proc lookup is made for ana's uid, not for the real uid 0.
    EXPECT_TRUE(log.contains("active_env for uid " + std::to_string(kOwnUid) + ": is_some=false"));
}

TEST_F(SessionMachine, CandidateNamesInOrderSkippingEmptyAndRoot) {
    const Account bob{"bob", "/home/bob", 2001, 2001};
    const Account eve{"eve", "/home/eve", 2002, 2002};
    // The empty LUMENFOLD_USER and SUDO_USER=root are both passed over, and USER=bob wins over
    // LOGNAME=eve, so the names are tried in this order.
    ScopedEnv lumenfold_user("LUMENFOLD_USER", "");
    ScopedEnv sudo_user("SUDO_USER", "root");
    ScopedEnv user("USER", "bob");
    ScopedEnv logname("LOGNAME", "eve");
    EXPECT_EQ(compute_user_context(sources({bob, eve})).username, "bob");
    // A non-empty LUMENFOLD_USER comes before all the other names.
    ScopedEnv named("LUMENFOLD_USER", "eve");
    EXPECT_EQ(compute_user_context(sources({bob, eve})).username, "eve");
}

TEST_F(SessionMachine, UnknownLumenfoldUserFallsBackToTheOwnAccount) {
    ScopedEnv named("LUMENFOLD_USER", "nobody-by-this-name");
    // The name matches no account and no other name is set, so the account of the real uid (ana)
    // is used.
    const auto context = compute_user_context(sources({ana()}));
    EXPECT_EQ(context.username, "ana");
    EXPECT_EQ(context.home, ana_home.path());
    EXPECT_EQ(context.uid, kOwnUid);
}

TEST_F(SessionMachine, RootWithoutPasswordEntry) {
    ScopedEnv user("USER", "root");
    // Empty account database: the context falls back to name root, home /root and uid 0.
    const auto context = compute_user_context(sources({}, 0));
    EXPECT_EQ(context.username, "root");
    EXPECT_EQ(context.home, fs::path("/root"));
    EXPECT_EQ(context.uid, 0u);
    EXPECT_EQ(context.runtime_dir, (run_user / "0").string());
    // wayland-0 is the default even though nothing listens; session type is "unknown", and the
    // display and niri socket stay unset.
    EXPECT_EQ(context.wayland_display, "wayland-0");
    EXPECT_EQ(context.session_type, "unknown");
    EXPECT_EQ(context.display, std::nullopt);
    EXPECT_EQ(context.niri_socket, std::nullopt);
}

TEST_F(SessionMachine, ListeningWaylandSocketIsFoundAndLockFilesAndStaleSocketsAreNot) {
    // The default when no wayland socket listens in the runtime directory.
    EXPECT_EQ(detect_wayland_display(runtime_dir), "wayland-0");  // nothing listens yet
    // The stale wayland-0 and the lock file are skipped.
    testing::make_stale_socket(runtime_dir / "wayland-0");
    write_file(runtime_dir / "wayland-1.lock", "");
    ListeningSocket wayland1(runtime_dir / "wayland-1");
    ListeningSocket wayland3(runtime_dir / "wayland-3");
    ListeningSocket short_name(runtime_dir / "wayland-");  // not longer than eight characters
    // Of the two live sockets, wayland-1 is returned rather than wayland-3.
    EXPECT_EQ(detect_wayland_display(runtime_dir), "wayland-1");

    const auto context = compute_user_context(sources({ana()}));
    EXPECT_EQ(context.wayland_display, "wayland-1");

    // A WAYLAND_DISPLAY naming a live socket is used once trimmed, ahead of the scan.
    ScopedEnv own("WAYLAND_DISPLAY", " wayland-3 ");
    EXPECT_EQ(detect_wayland_display(runtime_dir), "wayland-3");
    // The inner value replaces the outer one; wayland-0 no longer listens, so the scan result is
    // used instead.
    ScopedEnv dead("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(detect_wayland_display(runtime_dir), "wayland-1");
}

TEST_F(SessionMachine, NiriSocketMustAcceptConnections) {
    // No niri socket gives nullopt, not a default name.
    EXPECT_EQ(detect_niri_socket(runtime_dir), std::nullopt);
    testing::make_stale_socket(runtime_dir / "niri.wayland-1.100.sock");
    ListeningSocket live(runtime_dir / "niri.wayland-1.2456.sock");
    ListeningSocket later(runtime_dir / "niri.wayland-2.999.sock");
    // A regular file, not a socket, so it is never returned.
    write_file(runtime_dir / "niri.log.sock.txt", "");
    // The stale socket is skipped; of the two live ones, the wayland-1 socket is returned.
    EXPECT_EQ(detect_niri_socket(runtime_dir), (runtime_dir / "niri.wayland-1.2456.sock").string());

    // A NIRI_SOCKET that accepts connections is used directly.
    ScopedEnv own("NIRI_SOCKET", (runtime_dir / "niri.wayland-2.999.sock").string());
    EXPECT_EQ(detect_niri_socket(runtime_dir), (runtime_dir / "niri.wayland-2.999.sock").string());
    // A NIRI_SOCKET whose listener is gone falls back to the scan.
    ScopedEnv dead("NIRI_SOCKET", (runtime_dir / "niri.wayland-1.100.sock").string());
    EXPECT_EQ(detect_niri_socket(runtime_dir), (runtime_dir / "niri.wayland-1.2456.sock").string());
}

TEST_F(SessionMachine, MissingSessionVariablesComeFromTheProbes) {
    ScopedEnv display("DISPLAY", " :1 ");
    write_file(ana_home.path() / ".Xauthority", "cookie");
    write_file(runtime_dir / "bus", "");
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "  XFCE ");
    ScopedEnv session("DESKTOP_SESSION", "   ");
    add_process(proc, 77, "xfwm4", {"DISPLAY=:0"});  // the session's value wins over the probe

    const auto context = compute_user_context(sources({ana()}));
    // No variable names the session type, so it follows from DISPLAY being set.
    EXPECT_EQ(context.session_type, "x11");
    EXPECT_EQ(context.display, ":0");
    // xfwm4's environ has no desktop name, so the trimmed process variable fills it in.
    EXPECT_EQ(context.current_desktop, "XFCE");
    // A DESKTOP_SESSION made only of blanks counts as unset.
    EXPECT_EQ(context.desktop_session, std::nullopt);
    // Found as the .Xauthority file in the account's home.
    EXPECT_EQ(context.xauthority, (ana_home.path() / ".Xauthority").string());
    // A file named bus in the runtime directory becomes a unix:path= address.
    EXPECT_EQ(context.dbus_session_bus_address, "unix:path=" + (runtime_dir / "bus").string());
}

TEST_F(SessionMachine, SessionTypeProbeOrder) {
    // XDG_SESSION_TYPE is checked first, then DISPLAY, then WAYLAND_DISPLAY; with none set the
    // result is "unknown".
    EXPECT_EQ(detect_session_type(), "unknown");
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(detect_session_type(), "wayland");
    ScopedEnv display("DISPLAY", ":0");
    EXPECT_EQ(detect_session_type(), "x11");
    ScopedEnv type("XDG_SESSION_TYPE", " Wayland ");
    // The value is trimmed and lowercased before use.
    EXPECT_EQ(detect_session_type(), "wayland");
}

TEST_F(SessionMachine, OsIdFromOsRelease) {
    const auto os_release = root.path() / "etc" / "os-release";
    EXPECT_EQ(detect_os_id(os_release), "unknown");
    // Quotes are removed and the first ID= line wins; ID_LIKE is not taken as ID.
    write_file(os_release, "NAME=\"openSUSE Tumbleweed\"\nID_LIKE=\"suse\"\nID=\"opensuse-tumbleweed\"\nID=other\n");
    EXPECT_EQ(detect_os_id(os_release), "opensuse-tumbleweed");
    // CRLF line ends are stripped.
    write_file(os_release, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\nID=debian\r\n");
    EXPECT_EQ(detect_os_id(os_release), "debian");
    write_file(os_release, "NAME=Nothing\n");
    EXPECT_EQ(detect_os_id(os_release), "unknown");
}

TEST_F(SessionMachine, CacheKeepsAContextForAMinute) {
    add_process(proc, 500, "sway", {"XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_TYPE=wayland"});
    testing::ManualClock clock;
    UserContextCache cache(sources({ana()}), clock);
    const auto first = cache.get();
    EXPECT_EQ(first.current_desktop, "sway");

    // The session changes; the cache does not look at /proc again within 60 seconds.
    add_process(proc, 600, "hyprland", {"XDG_CURRENT_DESKTOP=Hyprland", "XDG_SESSION_TYPE=wayland"});
    clock.sleep_for(std::chrono::milliseconds(59999));
    EXPECT_EQ(cache.get(), first);
    // 59999 + 1 = 60000 ms: at a full minute the stored context has expired and /proc is read
    // again.
    clock.sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cache.get().current_desktop, "Hyprland");

    fs::remove_all(proc / "600");
    // reset drops the stored context, so the next get recomputes without waiting; with pid 600
    // gone, sway is found again.
    cache.reset();
    EXPECT_EQ(cache.get().current_desktop, "sway");
}

// Deciding the backend of a KDE session runs kscreen-doctor; the many callers per second (touch
// mapping, output setup, the capture loop) get the decision kept with the context instead.
TEST_F(SessionMachine, BackendIsDecidedOncePerContextAndMinute) {
    testing::FakeTools tools;
    ScopedEnv only_fakes("PATH", tools.bin_dir().string());
    tools.add("kscreen-doctor", {.stdout_text = "Output: 1 eDP-1\n"});
    add_process(proc, 500, "kwin_wayland", {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland"});
    testing::ManualClock clock;
    UserContextCache contexts(sources({ana()}), clock);
    // The backend cache gets its context only through this callback, so a new session reaches it
    // once UserContextCache hands out a new context.
    DisplayBackendCache backends([&] { return contexts.get(); }, clock);

    EXPECT_EQ(backends.get(), DisplayBackend::KdeKwin);
    clock.sleep_for(std::chrono::seconds(59));
    EXPECT_EQ(backends.get(), DisplayBackend::KdeKwin);
    // Within the minute the stored decision is reused: kscreen-doctor ran only once.
    EXPECT_EQ(tools.calls("kscreen-doctor").size(), 1u);
    clock.sleep_for(std::chrono::seconds(1));  // a minute: asked again
    EXPECT_EQ(backends.get(), DisplayBackend::KdeKwin);
    EXPECT_EQ(tools.calls("kscreen-doctor").size(), 2u);

    // A new session is decided afresh as soon as the context shows it: GNOME needs no tool.
    fs::remove_all(proc / "500");
    add_process(proc, 600, "gnome-shell", {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland"});
    // The context cache needs its full minute before /proc is read again and gnome-shell is seen.
    clock.sleep_for(std::chrono::seconds(60));
    EXPECT_EQ(backends.get(), DisplayBackend::GnomeMutter);
    EXPECT_EQ(tools.calls("kscreen-doctor").size(), 2u);
}

TEST(DesktopHint, JoinsAndClassifies) {
    // Both parts are trimmed, joined with ':' and lowercased; a part that is missing or blank is
    // left out.
    EXPECT_EQ(desktop_hint_lower(" KDE ", "plasmawayland"), "kde:plasmawayland");
    EXPECT_EQ(desktop_hint_lower(std::nullopt, "GNOME"), "gnome");
    EXPECT_EQ(desktop_hint_lower("ubuntu:GNOME", std::nullopt), "ubuntu:gnome");
    // Two blank parts give an empty hint, not a lone ':'.
    EXPECT_EQ(desktop_hint_lower("  ", ""), "");

    // Case does not matter in classification, and niri and Hyprland count as Wlroots.
    const std::vector<std::pair<std::string, DesktopFamily>> cases = {
        {"kde:plasmawayland", DesktopFamily::Kde},
        {"ubuntu:gnome", DesktopFamily::Gnome},
        {"KUBUNTU", DesktopFamily::Kde},
        {"Hyprland", DesktopFamily::Wlroots},
        {"niri", DesktopFamily::Wlroots},
        {"sway", DesktopFamily::Wlroots},
        {"COSMIC", DesktopFamily::Cosmic},
        {"gnome-flashback:metacity", DesktopFamily::Gnome},
        {"XFCE", DesktopFamily::Unknown},
        {"", DesktopFamily::Unknown},
        {"   ", DesktopFamily::Unknown},
    };
    // The streamed hint names the failing case.
    for (const auto& [hint, family] : cases) EXPECT_EQ(detect_desktop_family_from_hint(hint), family) << hint;
}

TEST(DesktopNames, TextsAsReportedAndLogged) {
    const std::vector<std::pair<DisplayBackend, std::string>> backends = {
        {DisplayBackend::Niri, "niri"},         {DisplayBackend::Wlroots, "wlroots"},
        {DisplayBackend::X11, "x11"},           {DisplayBackend::GnomeMutter, "gnome-mutter"},
        {DisplayBackend::KdeKwin, "kde-kwin"},  {DisplayBackend::WaylandGeneric, "wayland-generic"},
        {DisplayBackend::Unknown, "unknown"},
    };
    for (const auto& [backend, name] : backends) EXPECT_EQ(display_backend_name(backend), name);
    const std::vector<std::pair<DesktopFamily, std::string>> families = {
        {DesktopFamily::Gnome, "gnome"},   {DesktopFamily::Kde, "plasma"},   {DesktopFamily::Wlroots, "wlroots"},
        {DesktopFamily::Cosmic, "cosmic"}, {DesktopFamily::Unknown, "unknown"},
    };
    for (const auto& [family, name] : families) EXPECT_EQ(desktop_family_name(family), name);
}

TEST(AccountDatabase, SystemLookupFindsRoot) {
    // Reads the real account database of the machine running the tests, where root has uid 0.
    const auto by_uid = AccountDatabase::system().by_uid(0);
    ASSERT_TRUE(by_uid.has_value());
    EXPECT_EQ(by_uid->name, "root");
    const auto by_name = AccountDatabase::system().by_name("root");
    ASSERT_TRUE(by_name.has_value());
    EXPECT_EQ(by_name->uid, 0u);
    EXPECT_FALSE(AccountDatabase::system().by_name("lumenfold-no-such-account").has_value());
}

}  // namespace
}  // namespace lumenfold::session
