// Finding, starting and stopping the daemon, with fake process tools and fixture /proc trees.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/service/daemon_control.h"
#include "cli/service/daemon_process.h"
#include "cli/service/daemon_stats.h"
#include "cli/service/user_service.h"
#include "common/text/text.h"
#include "tests/geometry/fixtures.h"
#include "tests/support/manual_clock.h"
#include "tests/support/desktop_user.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::cli {
namespace {

using testing::FakeTools;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

// The desktop user's id: not this process's, so a selection by the wrong account shows.
constexpr std::uint32_t kDesktopUid = 4321;
// The exact pgrep arguments expected of every daemon lookup: the desktop user's uid as text,
// exact-name matching, and the name cut to the length the stat fixture also uses.
const std::vector<std::string> kDaemonMatch = {"-u", "4321", "-x", "lumenfold-daemo"};  // the kernel keeps 15 bytes of a name

// A shell environment over fixture trees, printing into a string.
struct Fixture {
    TempHome home;
    // Declared after home because members are built in declaration order and this one needs
    // home.path(); swapping them would read an unbuilt member.
    testing::ScopedDesktopUser desktop_user{home.path(), kDesktopUid, kDesktopUid, "ana"};
    TempDir machine;
    // Each tool added below stands in for the real program of that name in the code's runs, and
    // each run is recorded for the assertions through calls() and call_lines().
    FakeTools tools{{"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}};
    std::ostringstream out;
    // The environment the code under test reads; the constructor points every system path it holds
    // into the temporary trees.
    ShellEnv env;

    Fixture() {
        // The home is the desktop user's: a shell run as root does its file work there as that user.
        if (::geteuid() == 0) {
            (void)::lchown(home.path().c_str(), kDesktopUid, kDesktopUid);
            // lchown changes links themselves, not their targets; results are ignored, since a
            // failed change only matters when the test runs as root.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
                (void)::lchown(entry.path().c_str(), kDesktopUid, kDesktopUid);
        }
        // Both streams go into one string, so the expectations see stdout and stderr lines in the
        // order they were written.
        env.out = &out;
        env.err = &out;
        // The /proc, /sys and /run/user roots are redirected, so the code reads the fixture trees
        // and never the machine's own.
        env.proc_root = machine.path() / "proc";
        env.sys_root = machine.path() / "sys";
        env.run_user_root = machine.path() / "run/user";
        // A fixed pid that the tests put into pgrep output to check that the shell never counts
        // itself as the daemon.
        env.self_pid = 4242;
        // The daemon is looked up relative to this path, so a file at
        // machine/daemon/lumenfold-daemon is found through bin/../daemon.
        env.self_exe = machine.path() / "bin/lumenfold";
        // A bare add is a run that succeeds with no output, which is how a later systemctl re-add
        // turns failure into success; tests override tools case by case.
        for (const char* tool : {"systemctl", "pgrep", "ps", "kill", "pkill", "setsid", "adb", "ss", "ip"}) tools.add(tool);
    }
    // Writes a stat line whose third field is the state and a cmdline file; the name in
    // parentheses is the same for every pid, whatever cmdline says.
    void process(int pid, const std::string& state, const std::string& cmdline) {
        const auto dir = env.proc_root / std::to_string(pid);
        write_file(dir / "stat", std::to_string(pid) + " (lumenfold-daemo) " + state + " 1 1 1 0 -1 0 0 0 0 0 5 3 0 0 20 0 1 0\n");
        write_file(dir / "cmdline", cmdline);
    }
    // Each call replaces the previous pgrep behaviour, so a test can change what pgrep prints
    // between checks.
    void pgrep_lists(const std::string& pids) { tools.add("pgrep", {.stdout_text = pids}); }
    // Only the unit file's presence matters; the code then takes the systemctl paths for lookup,
    // enable, start and stop.
    void install_unit() { write_file(home.path() / ".config/systemd/user/lumenfold.service", "[Service]\n"); }
};

// With only a zombie and the shell's own pid listed, no daemon counts; a sleeping 101 then does,
// and a pgrep exit of 1 means none.
TEST(IsDaemonRunning, ZombiesAndTheShellItselfDoNotCount) {
    Fixture f;
    // The length 17 keeps the trailing NUL, as a real cmdline file ends its arguments with one.
    f.process(100, "Z", std::string("lumenfold-daemon\0", 17));
    f.process(4242, "S", std::string("lumenfold-daemon\0", 17));
    f.pgrep_lists("100\n4242\n");
    EXPECT_FALSE(is_daemon_running(f.env));

    f.process(101, "S", std::string("lumenfold-daemon\0", 17));
    // The unparsable line is skipped rather than failing the whole lookup, and the zombie 100 is
    // still passed over, leaving 101.
    f.pgrep_lists("100\nnot-a-pid\n101\n");
    EXPECT_TRUE(is_daemon_running(f.env));
    EXPECT_EQ(f.tools.calls("pgrep").back().args, kDaemonMatch);

    f.tools.add("pgrep", {.exit_code = 1});  // nothing matched
    EXPECT_FALSE(is_daemon_running(f.env));
}

// From 4242, 202 and 203 the shell's own 4242 is dropped and the first remaining pid, 202, is
// returned; 202 has no fixture /proc entry, so this lookup needs none.
TEST(GetDaemonPid, TakesADaemonProcessOfTheDesktopUserOtherThanTheShell) {
    Fixture f;
    f.pgrep_lists("4242\n202\n203\n");
    EXPECT_EQ(get_daemon_pid(f.env), 202u);
    EXPECT_EQ(f.tools.calls("pgrep").back().args, kDaemonMatch);

    // When only the shell itself is listed there is no daemon pid at all.
    f.pgrep_lists("4242\n");
    EXPECT_EQ(get_daemon_pid(f.env), std::nullopt);
}

// With a unit installed the service's MainPID wins: pgrep prints nothing and pid 300's command
// line does not name the daemon, yet 300 is returned.
TEST(GetDaemonPid, AsksTheUserServiceFirst) {
    Fixture f;
    f.install_unit();
    f.process(300, "S", "anything");
    f.tools.add("systemctl", {.stdout_text = "300\n"});
    f.pgrep_lists("");
    EXPECT_EQ(get_daemon_pid(f.env), 300u);
    EXPECT_EQ(f.tools.calls("systemctl").back().args,
              (std::vector<std::string>{"--user", "show", "lumenfold.service", "--property=MainPID", "--value"}));

    // MainPID 0 (inactive service) falls back to pgrep.
    f.tools.add("systemctl", {.stdout_text = "0\n"});
    // After MainPID 0 the answer can only come from pgrep, which lists this pid.
    f.process(301, "S", "lumenfold-daemon");
    f.pgrep_lists("301\n");
    EXPECT_EQ(get_daemon_pid(f.env), 301u);
}

TEST(SystemctlUserCmd, FillsTheUserBusEnvironmentOnlyWhereMissing) {
    Fixture f;
    // The runtime directory is built from the test process's real uid under the fixture's run/user
    // root, and its bus file must exist.
    const auto runtime = f.env.run_user_root / std::to_string(::getuid());
    write_file(runtime / "bus", "");
    {
        // Both variables are unset only inside this block and restored when the scoped guards end.
        testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        const auto command = systemctl_user_cmd(f.env);
        EXPECT_EQ(command.program, "systemctl");
        // Both missing variables are supplied: the runtime directory, and a unix:path= address
        // naming its bus socket.
        EXPECT_EQ(command.extra_env, (std::vector<std::pair<std::string, std::string>>{
                                         {"XDG_RUNTIME_DIR", runtime.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()}}));
    }
    // Any value already set is kept as it is, even one pointing outside the fixture, so nothing is
    // added.
    testing::ScopedEnv runtime_set("XDG_RUNTIME_DIR", "/run/user/elsewhere");
    testing::ScopedEnv bus_set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x");
    EXPECT_TRUE(systemctl_user_cmd(f.env).extra_env.empty());
}

TEST(ServiceActions, EnableAndDisableNeedTheUnitFile) {
    Fixture f;
    handle_daemon_service_action(f.env, "disable");
    EXPECT_EQ(f.out.str(), "\x1b[1;33mNo user service is installed.\x1b[0m\n");
    // Clearing the stream between actions lets each expectation see only one action's output.
    f.out.str("");
    handle_daemon_service_action(f.env, "enable");
    EXPECT_EQ(f.out.str(), "\x1b[1;31mNo user service is installed. Re-run the AppImage install command first.\x1b[0m\n");
    // Neither action without the unit file ran systemctl at all.
    EXPECT_TRUE(f.tools.calls("systemctl").empty());

    f.install_unit();
    f.out.str("");
    handle_daemon_service_action(f.env, "enable");
    EXPECT_EQ(f.out.str(), "\x1b[1;32mEnabled LumenFold user service.\x1b[0m\n");
    EXPECT_EQ(f.tools.calls("systemctl").back().args, (std::vector<std::string>{"--user", "enable", "lumenfold.service"}));

    // The tool's stderr, without its trailing newline, is carried into the printed error.
    f.tools.add("systemctl", {.stderr_text = "Failed to disable unit: Access denied\n", .exit_code = 1});
    f.out.str("");
    handle_daemon_service_action(f.env, "disable");
    EXPECT_EQ(f.out.str(), "\x1b[1;31mError: Failed to disable the user daemon service: Failed to disable unit: Access denied\x1b[0m\n");

    // Without a user bus (under sudo) the failure is not worth a message.
    f.tools.add("systemctl", {.stderr_text = "Failed to connect to user scope bus via local transport\n", .exit_code = 1});
    f.out.str("");
    handle_daemon_service_action(f.env, "disable");
    // Not even a success line is printed in this case.
    EXPECT_EQ(f.out.str(), "");
}

TEST(EnsureDaemonRunning, StartsDirectlyThroughSetsidWithTheLogFile) {
    Fixture f;
    f.pgrep_lists("");
    // An empty file is enough; only its existence at the expected place is needed.
    write_file(f.machine.path() / "daemon/lumenfold-daemon", "");  // a build tree's daemon beside bin/
    ensure_daemon_running(f.env, false);
    const auto setsid = f.tools.calls("setsid");
    ASSERT_EQ(setsid.size(), 1u);
    // lexically_normal folds bin/../daemon into daemon, matching the resolved path the code hands
    // to setsid after --fork.
    EXPECT_EQ(setsid[0].args, (std::vector<std::string>{"--fork", (f.machine.path() / "bin/../daemon/lumenfold-daemon").lexically_normal().string()}));
    const auto log = f.home.path() / ".local/share/lumenfold/logs/daemon.log";
    // The log exists although the fake setsid started nothing, so the code creates it before
    // launching.
    EXPECT_TRUE(std::filesystem::exists(log));
    // The second line appears because pgrep still lists nothing after the start, so the launched
    // daemon looks gone.
    EXPECT_EQ(f.out.str(), "\x1b[1mStarted lumenfold-daemon in background.\x1b[0m\n\x1b[1;31mDaemon exited during startup. Log: " + log.string() + "\x1b[0m\n");

    // Quiet: the same start, no messages.
    f.out.str("");
    ensure_daemon_running(f.env, true);
    // The quiet start still launches again, as the daemon still appears absent.
    EXPECT_EQ(f.tools.calls("setsid").size(), 2u);
    EXPECT_EQ(f.out.str(), "");
}

TEST(EnsureDaemonRunning, PrefersTheUserServiceAndFallsBackWhenItFails) {
    Fixture f;
    f.install_unit();
    f.pgrep_lists("");
    f.tools.add("systemctl", {.stderr_text = "Unit lumenfold.service not found.\n", .exit_code = 5});
    ensure_daemon_running(f.env, false);
    // Index 0 being the start shows that no systemctl query runs before it when the daemon is
    // absent.
    EXPECT_EQ(f.tools.calls("systemctl")[0].args, (std::vector<std::string>{"--user", "start", "lumenfold.service"}));
    EXPECT_EQ(f.tools.calls("setsid").size(), 1u);
    // Only the beginning is checked, because the direct fallback start prints further lines after
    // the error.
    EXPECT_TRUE(f.out.str().starts_with("\x1b[1;31mError: Failed to start the user daemon service: Unit lumenfold.service not found.\x1b[0m\n"));

    // Recorded calls are cleared so the setsid check below counts only this second attempt.
    f.tools.clear_calls();
    f.tools.add("systemctl");
    f.out.str("");
    ensure_daemon_running(f.env, false);
    EXPECT_TRUE(f.tools.calls("setsid").empty());
    // Without a pgrep hit or a MainPID after a successful start, the service is reported as having
    // exited.
    EXPECT_EQ(f.out.str(), "\x1b[1mStarted lumenfold-daemon via user service.\x1b[0m\n"
                           "\x1b[1;31mDaemon service exited during startup. Run 'daemon status' for details.\x1b[0m\n");
}

TEST(EnsureDaemonRunning, DoesNothingWhenTheDaemonRuns) {
    Fixture f;
    // A sleeping process listed by pgrep is enough for no start, no systemctl and no message.
    f.process(500, "S", "lumenfold-daemon");
    f.pgrep_lists("500\n");
    ensure_daemon_running(f.env, false);
    EXPECT_TRUE(f.tools.calls("setsid").empty());
    EXPECT_TRUE(f.tools.calls("systemctl").empty());
    EXPECT_EQ(f.out.str(), "");
}

// A real child that ignores SIGTERM and whose command line names the daemon.
class StubbornDaemon {
public:
    StubbornDaemon() {
        pid_ = ::fork();
        // The extra argument becomes the shell's $0, so the child's /proc cmdline names the
        // daemon; _exit on exec failure skips the parent's exit handlers in the child.
        if (pid_ == 0) {
            ::execl("/bin/sh", "/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.1; done", "lumenfold-daemon", nullptr);
            ::_exit(127);
        }
        // The waiter reaps the child so it never stays a zombie; status_ is written before the
        // atomic flag, which the test thread polls.
        waiter_ = std::thread([this] {
            ::waitpid(pid_, &status_, 0);
            ended_ = true;
        });
    }
    // When wait_for_end never ran, the child is killed and reaped here so no process outlives the
    // test.
    ~StubbornDaemon() {
        if (waiter_.joinable()) {
            ::kill(pid_, SIGKILL);
            waiter_.join();
        }
    }
    pid_t pid() const { return pid_; }
    // The wait status, or -1 when it was still running 5 s later (then it is killed).
    int wait_for_end() {
        // At most 250 looks 20 ms apart, the 5 s the comment above gives.
        for (int i = 0; i < 250 && !ended_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ended = ended_;
        // Killing first keeps the join below from blocking forever on a child that ignores TERM.
        if (!ended) ::kill(pid_, SIGKILL);
        waiter_.join();
        return ended ? status_ : -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::atomic<bool> ended_{false};
    std::thread waiter_;
};

TEST(StopDaemonProcesses, EscalatesToKillAfterTwoSeconds) {
    Fixture f;
    // The real /proc is used here because the stubborn daemon is a real child process.
    f.env.proc_root = "/proc";
    StubbornDaemon daemon;
    const std::string pid = std::to_string(daemon.pid());
    // Give the shell time to exec, so /proc shows the daemon's command line.
    for (int i = 0; i < 100 && testing::read_file("/proc/" + pid + "/cmdline").find("lumenfold-daemon") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // pgrep lists only the stub's pid, so any kill call can target nothing else.
    f.pgrep_lists(pid + "\n");
    // kill only ever reaches the test's own process.
    const auto kill_log = f.machine.path() / "kill.log";
    // After KILL it waits (a bounded number of looks, with shell built-ins only) until the process
    // is gone: the shell's next look at /proc follows at once, as its clock here moves instantly.
    f.tools.add_script("kill", "echo \"$*\" >> '" + kill_log.string() + "'\nsig=TERM\nfor a in \"$@\"; do case \"$a\" in -9) sig=KILL;; " + pid +
                                   ") kill -s $sig " + pid + ";; esac; done\ni=0\n[ $sig = KILL ] && while [ -d /proc/" + pid +
                                   " ] && [ $i -lt 1000000 ]; do i=$((i+1)); done\nexit 0");
    // The code's sleeps advance this clock instantly, so the two-second grace costs no real time
    // and elapsed() is exact.
    testing::ManualClock clock;
    f.env.clock = &clock;

    stop_daemon_processes(f.env);

    const int status = daemon.wait_for_end();
    // SIGKILL as the cause proves the escalation happened, since the child ignores TERM.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string kills = testing::read_file(kill_log);
    // The log begins with a plain kill of the pid, which the script treats as TERM, then the -9
    // kill.
    EXPECT_TRUE(kills.starts_with(pid + "\n-9 " + pid + "\n")) << kills;
    // A second -9 would mean the code repeated the escalation.
    EXPECT_EQ(kills.find("-9", kills.find("-9") + 1), std::string::npos) << kills;
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(2));  // twenty looks, 100 ms apart, before KILL
    // After the per-pid kills, a final pkill by user and exact name sweeps up any copy left.
    EXPECT_EQ(f.tools.call_lines().back(), "pkill -u 4321 -x lumenfold-daemo");
}

TEST(StopDaemon, SwitchesTheOutputOffStopsTheServiceAndTheProcesses) {
    Fixture f;
    f.install_unit();
    f.pgrep_lists("");
    stop_daemon(f.env);
    const std::vector<std::string> expected = {"pkill -u 4321 -x wl-mirror", "systemctl --user stop lumenfold.service", "systemctl --user show lumenfold.service --property=MainPID --value",
                                               "pgrep -u 4321 -x lumenfold-daemo", "pkill -u 4321 -x lumenfold-daemo"};
    auto lines = f.tools.call_lines();
    // Other tools also run during a stop; keeping only pkill, systemctl and pgrep lines makes the
    // order check independent of them.
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("pkill") && !line.starts_with("systemctl") && !line.starts_with("pgrep"); });
    // Order: mirror ended first, then the service stopped, then its MainPID and pgrep consulted,
    // then a pkill by exact name.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(f.out.str(), "\x1b[1;36mStopping LumenFold daemon.\x1b[0m\n\x1b[1;32mStopped lumenfold-daemon user service.\x1b[0m\n"
                           "\x1b[1;32mStopped lumenfold-daemon process if it was running.\x1b[0m\n");
}

// The output is switched off under the name the desktop's tool lists it by.
TEST(StopDaemon, SwitchesTheVirtualOutputOffUnderTheToolsName) {
    using session::DisplayBackend;
    struct Case {
        DisplayBackend backend;
        std::string listing;
        std::vector<std::string> lister, off;
    };
    // An empty listing falls back to DVI-I-1; the Niri listing's DVI-I-10 starts with DVI-I-1 yet
    // is not taken; GNOME gets no lister and no off command.
    const Case cases[] = {
        {DisplayBackend::X11, geometry::fixtures::kXrandrGpuMachine, {"xrandr", "--query"}, {"xrandr", "--output", "DVI-I-1-1", "--off"}},
        {DisplayBackend::X11, "", {"xrandr", "--query"}, {"xrandr", "--output", "DVI-I-1", "--off"}},
        {DisplayBackend::KdeKwin, geometry::fixtures::kKscreenDoctorPlasma6, {"kscreen-doctor", "-o"}, {"kscreen-doctor", "output.DVI-I-1.disable"}},
        {DisplayBackend::KdeKwin, "Output: 4 DVI-I-1-1\n\tenabled\n\tconnected\n", {"kscreen-doctor", "-o"},
         {"kscreen-doctor", "output.DVI-I-1-1.disable"}},
        {DisplayBackend::Wlroots, geometry::fixtures::kWlrRandr, {"wlr-randr"}, {"wlr-randr", "--output", "DVI-I-1", "--off"}},
        {DisplayBackend::Niri, "DVI-I-10 \"Dock\"\n  Enabled: yes\n", {"wlr-randr"}, {"wlr-randr", "--output", "DVI-I-1", "--off"}},
        {DisplayBackend::GnomeMutter, "", {}, {}},
    };
    for (const auto& c : cases) {
        // On failure the message names the backend and shows the first 40 characters of the
        // listing.
        SCOPED_TRACE(std::string(session::display_backend_name(c.backend)) + ": " + c.listing.substr(0, 40));
        EXPECT_EQ(output_listing_command(c.backend), c.lister);
        EXPECT_EQ(output_off_command(c.backend, c.listing), c.off);
    }
}

// A process table for fake pgrep, pkill and kill that select the way the real ones do: by user
// (-u), by exact process name (-x) or by a pattern, on the name or (-f) on the command line.
// Nothing real is ever signalled: a "signalled" process is recorded and taken off the table.
class ProcessTable {
public:
    // One line of the table file, written as pid, uid, name and command line separated by spaces.
    struct Row {
        int pid;
        std::uint32_t uid;
        std::string name;  // as the kernel keeps it: at most 15 bytes
        std::string command_line;
    };

    ProcessTable(Fixture& f, const std::vector<Row>& rows) : f_(f) {
        for (const auto& row : rows) add(row);
        // Example: pgrep -u 4321 -x lumenfold-daemo keeps rows whose second field is 4321 and
        // whose third matches the anchored name, so only 700; with -f, fields four onward form the
        // command line; an empty match exits 1.
        const std::string select = "table='" + table_.string() + "'\nuid=''; exact=0; full=0; pattern=''\n"
                                   "while [ $# -gt 0 ]; do case \"$1\" in -u) uid=\"$2\"; shift 2;; -x) exact=1; shift;; -f) full=1; shift;; "
                                   "-*) shift;; *) pattern=\"$1\"; shift;; esac; done\n"
                                   "matched=$(awk -v uid=\"$uid\" -v exact=$exact -v full=$full -v pat=\"$pattern\" "
                                   "'{ s = $3; if (full) { s = $4; for (i = 5; i <= NF; i++) s = s \" \" $i } "
                                   "if (uid != \"\" && $2 != uid) next; if (exact ? s ~ (\"^(\" pat \")$\") : s ~ pat) print $1 }' \"$table\")\n"
                                   "[ -n \"$matched\" ] || exit 1\n";
        // The scripts need these real tools to read and rewrite the table.
        for (const char* real : {"awk", "mv", "rm"}) f_.tools.use_real(real);
        f_.tools.add_script("pgrep", select + "echo \"$matched\"");
        f_.tools.add_script("pkill", select + "for p in $matched; do " + take_off("$p") + "; done");
        // Arguments starting with a dash are signal options and are skipped; every other argument
        // is taken off as a pid.
        f_.tools.add_script("kill", "for p in \"$@\"; do case \"$p\" in -*) ;; *) " + take_off("$p") + ";; esac; done");
    }

    void add(const Row& row) {
        // Appending creates the table file on the first row.
        std::ofstream(table_, std::ios::app) << row.pid << " " << row.uid << " " << row.name << " " << row.command_line << "\n";
        // Each row also gets a sleeping fixture /proc entry, so /proc checks see it alive until it
        // is taken off.
        f_.process(row.pid, "S", row.command_line);
    }
    std::vector<std::string> signalled() const { return lines(signalled_); }
    std::vector<std::string> remaining_pids() const {
        std::vector<std::string> pids;
        // The pid is the text before the first space of each table line.
        for (const auto& line : lines(table_)) pids.push_back(line.substr(0, line.find(' ')));
        return pids;
    }

private:
    // Records the signal and takes the process off the table and the fixture /proc.
    std::string take_off(const std::string& pid) const {
        // The table is filtered into a .new file and moved back, and the /proc entry is removed,
        // so later lookups find the process gone.
        return "echo " + pid + " >> '" + signalled_.string() + "'; awk -v p=" + pid + " '$1 != p' '" + table_.string() + "' > '" +
               table_.string() + ".new'; mv '" + table_.string() + ".new' '" + table_.string() + "'; rm -rf '" +
               f_.env.proc_root.string() + "/'" + pid;
    }
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::vector<std::string> out;
        const std::string text = testing::read_file(file);
        // Empty lines, such as after the final newline, are dropped.
        for (const auto line : text::lines(text))
            if (!line.empty()) out.emplace_back(line);
        return out;
    }

    Fixture& f_;
    // Declared after f_, so these initialisers run once the fixture reference is bound.
    std::filesystem::path table_ = f_.machine.path() / "process-table";
    std::filesystem::path signalled_ = f_.machine.path() / "signalled";
};

// Stop and restart end the desktop user's daemon and wl-mirror only: another account's programs
// of the same names, and the user's own programs whose command lines merely mention those names,
// keep running.
TEST(StopAndRestart, EndOnlyTheDesktopUsersProgramsOfThoseNames) {
    Fixture f;
    // These output tools must be faked too, because stopping switches the output off first.
    for (const char* tool : {"xrandr", "wlr-randr", "kscreen-doctor"}) f.tools.add(tool);
    // Only 700 and 704 are the desktop user's programs of those exact names; 701 and 703 belong to
    // another uid, and 702 and 705 only mention the names.
    ProcessTable table(f, {{700, kDesktopUid, "lumenfold-daemo", "/opt/lumenfold/lumenfold-daemon"},
                           {701, 1001, "lumenfold-daemo", "/usr/bin/lumenfold-daemon"},
                           {702, kDesktopUid, "vim", "vim daemon/lumenfold-daemon.cpp"},
                           {703, 1001, "wl-mirror", "wl-mirror --fullscreen-output DVI-I-1 eDP-1"},
                           {704, kDesktopUid, "wl-mirror", "wl-mirror --fullscreen-output DVI-I-1 eDP-1"},
                           {705, kDesktopUid, "less", "less /home/ana/wl-mirror-notes.txt"}});

    stop_daemon(f.env);
    // The mirror, 704, ends before the daemon, 700.
    EXPECT_THAT(table.signalled(), ::testing::ElementsAre("704", "700"));

    table.add({706, kDesktopUid, "lumenfold-daemo", "/opt/lumenfold/lumenfold-daemon"});  // a daemon started again
    table.add({707, kDesktopUid, "wl-mirror", "wl-mirror --fullscreen-output DVI-I-1 eDP-1"});
    restart_daemon(f.env);
    // Restart repeats the stop in the same order, mirror then daemon, for the newly added pids.
    EXPECT_THAT(table.signalled(), ::testing::ElementsAre("704", "700", "707", "706"));
    EXPECT_THAT(table.remaining_pids(), ::testing::ElementsAre("701", "702", "703", "705"));
    // The new start went through setsid once, since no unit file exists.
    EXPECT_EQ(f.tools.calls("setsid").size(), 1u);  // restarted directly, no unit installed

    // Every selection names the desktop user and an exact process name; none reads command lines.
    for (const auto& call : f.tools.calls()) {
        // Only process selections are checked; other tool calls do not select by user or name.
        if (call.program != "pgrep" && call.program != "pkill") continue;
        EXPECT_THAT(call.args, ::testing::IsSupersetOf({"-u", "4321", "-x"})) << call.program;
        EXPECT_THAT(call.args, ::testing::Not(::testing::Contains("-f"))) << call.program;
    }
}

// Fresh means from the update second through fifteen seconds after it: 1000 and 1015 pass, 1016
// fails, and a time before 1000 fails.
TEST(DaemonStats, FreshnessWindow) {
    TempDir dir;
    write_file(dir.path() / "stats.json", "{\n  \"cpu_10s_avg\": 12.50,\n  \"last_update\": 1000\n}");
    const auto stats = status::read_daemon_stats(dir.path() / "stats.json");
    ASSERT_TRUE(stats);
    EXPECT_DOUBLE_EQ(stats->cpu_10s_avg, 12.5);
    EXPECT_TRUE(is_fresh(*stats, 1000));
    EXPECT_TRUE(is_fresh(*stats, 1015));
    EXPECT_FALSE(is_fresh(*stats, 1016));
    EXPECT_FALSE(is_fresh(*stats, 1020));
    EXPECT_FALSE(is_fresh(*stats, 999));  // written in the future
    // A string where a number is expected rejects the whole file, just as a missing file does.
    write_file(dir.path() / "bad.json", "{\"cpu_10s_avg\": \"x\", \"last_update\": 1}");
    EXPECT_FALSE(status::read_daemon_stats(dir.path() / "bad.json"));
    EXPECT_FALSE(status::read_daemon_stats(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace lumenfold::cli
