// The daemon's status files: the stats.json format, the CPU sampling rules behind it (against a
// fixture /proc tree), the statistics loop, and the encoder status line shared with the shell.
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <vector>

#include "cli/settings/encoder_status_file.h"
#include "cli/settings/settings_commands.h"
#include "common/proc/cpu_ticks.h"
#include "common/status/daemon_stats.h"
#include "common/status/encoder_status_file.h"
#include "daemon/core/statistics_task.h"
#include "tests/support/blocking_pool.h"
#include "tests/support/desktop_user.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::core {
namespace {

namespace fs = std::filesystem;
using lumenfold::testing::read_file;
using lumenfold::testing::ScopedDesktopUser;
using lumenfold::testing::TempDir;
using lumenfold::testing::write_file;
using proc::CpuTicks;
using ::testing::ElementsAre;
using ::testing::Optional;

// ---- stats.json format -------------------------------------------------------------------

TEST(DaemonStatsFile, HasTheExactFourLineLayout) {
    // Each case pairs a stats value with the exact text the formatter must produce, so spacing,
    // key order and line breaks are all pinned.
    struct Case {
        status::DaemonStats stats;
        std::string expected;
    };
    // The cases show the rounding: 25.004 becomes 25.00 and 3.14159 becomes 3.14, while the
    // largest 64-bit last_update is printed in full.
    const Case cases[] = {
        {{12.5, 1000}, "{\n  \"cpu_10s_avg\": 12.50,\n  \"last_update\": 1000\n}"},
        {{0.0, 0}, "{\n  \"cpu_10s_avg\": 0.00,\n  \"last_update\": 0\n}"},
        {{25.004, 1765600000}, "{\n  \"cpu_10s_avg\": 25.00,\n  \"last_update\": 1765600000\n}"},
        {{3.14159, 7}, "{\n  \"cpu_10s_avg\": 3.14,\n  \"last_update\": 7\n}"},
        {{100.0, 18446744073709551615ull}, "{\n  \"cpu_10s_avg\": 100.00,\n  \"last_update\": 18446744073709551615\n}"},
    };
    // Each case checks the text first and then that parsing it gives back the same values.
    for (const auto& c : cases) {
        EXPECT_EQ(status::format_daemon_stats(c.stats), c.expected);
        // What the daemon writes, the shell reads back (to the two decimals written).
        const auto read = status::parse_daemon_stats(c.expected);
        ASSERT_TRUE(read) << c.expected;
        // A tolerance of 0.005 is half of the last written digit, which is the most that rounding
        // to two places can lose.
        EXPECT_NEAR(read->cpu_10s_avg, c.stats.cpu_10s_avg, 0.005);
        EXPECT_EQ(read->last_update, c.stats.last_update);
    }
}

TEST(DaemonStatsFile, TheReaderRejectsWhatItCannotTrust) {
    // The rejected inputs are: empty text, non-JSON, an array, each key missing alone, a quoted
    // number, a negative or fractional last_update, and a file cut off mid-key.
    for (const char* content : {"", "not json", "[1, 2]", "{\"cpu_10s_avg\": 1.5}", "{\"last_update\": 1}",
                                "{\"cpu_10s_avg\": \"1.5\", \"last_update\": 1}", "{\"cpu_10s_avg\": 1.5, \"last_update\": -4}",
                                "{\"cpu_10s_avg\": 1.5, \"last_update\": 2.5}", "{\n  \"cpu_10s_avg\": 12.50,\n  \"last_upd"})
        EXPECT_FALSE(status::parse_daemon_stats(content)) << content;
    // An integer cpu value is accepted and read as 7.0, so the reader does not demand the two
    // decimals the writer emits.
    EXPECT_THAT(status::parse_daemon_stats("{\"cpu_10s_avg\": 7, \"last_update\": 9}"), Optional(status::DaemonStats{7.0, 9}));
}

// ---- /proc tick parsing ------------------------------------------------------------------

std::string self_stat(std::uint64_t utime, std::uint64_t stime, const std::string& name = "(lumenfold-daemo)") {
    // Counting the pid as field 1, the bracketed name is field 2, so utime and stime land in
    // fields 14 and 15, which the parser sums.
    return "4242 " + name + " S 1 4242 4242 0 -1 4194560 3140 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) +
           " 0 0 20 0 9 0 81234 1234567 890 18446744073709551615 1 1 0 0 0 0 0 4096 17920 0 0 0 17 1 0 0 0 0 0\n";
}

TEST(CpuTicksParser, ProcessTicksAreUtimePlusStime) {
    // 120 + 30 = 150. The second call shows that spaces and nested brackets inside the name do not
    // shift the later fields.
    EXPECT_THAT(proc::parse_process_ticks(self_stat(120, 30)), Optional(150u));
    // A command name with spaces is still one field.
    EXPECT_THAT(proc::parse_process_ticks(self_stat(120, 30, "(my daemon (x))")), Optional(150u));
    // Three leading fields plus eleven numbers make 14 fields, so stime is absent and no value
    // results.
    EXPECT_FALSE(proc::parse_process_ticks("4242 (d) S 1 2 3 4 5 6 7 8 9 10 11"));  // 14 fields
    // With 15 fields, utime is 11 and stime is 12, giving 23.
    EXPECT_THAT(proc::parse_process_ticks("4242 (d) S 1 2 3 4 5 6 7 8 9 10 11 12"), Optional(23u));  // 15 fields
    // Here field 14 (utime) is "x", and the whole line is refused rather than counted as 0.
    EXPECT_FALSE(proc::parse_process_ticks("4242 (d) S 1 2 3 4 5 6 7 8 9 10 x 12 13"));
    // A negative utime is refused as well.
    EXPECT_FALSE(proc::parse_process_ticks("4242 (d) S 1 2 3 4 5 6 7 8 9 10 -1 12 13"));
}

TEST(CpuTicksParser, TotalTicksSumTheAggregateLine) {
    // The labelled aggregate line sums 100 + 50 + 800 + 50 = 1000.
    EXPECT_THAT(proc::parse_total_ticks("cpu  100 0 50 800 50 0 0 0 0 0"), Optional(1000u));
    // Unlike the process line, an unparsable field here counts as 0: 10 + 0 + 20 + 30 = 60.
    EXPECT_THAT(proc::parse_total_ticks("cpu 10 x 20 30"), Optional(60u));  // a field that does not parse counts 0
    // The label counts as a field, so "cpu 1 2 3" has only four.
    EXPECT_FALSE(proc::parse_total_ticks("cpu 1 2 3"));                     // 4 fields are too few
    EXPECT_FALSE(proc::parse_total_ticks(""));
}

// ---- sampling against a fixture /proc ----------------------------------------------------

class FixtureProc {
public:
    // Writes the daemon's own stat line and the machine's aggregate cpu line.
    void set(std::uint64_t process_ticks, std::uint64_t total_ticks) {
        // utime gets p − p/4 and stime gets p/4, so they always add back to p exactly, even for
        // odd values. For example, 1001 splits into 751 + 250.
        write_file(dir_.path() / "self" / "stat", self_stat(process_ticks - process_ticks / 4, process_ticks / 4));
        const std::uint64_t idle = total_ticks - total_ticks / 2;
        write_file(dir_.path() / "stat", "cpu  " + std::to_string(total_ticks / 2) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n" +
                                             "cpu0 1 2 3 4 5 6 7 8 9 10\nintr 1 2 3\n");
    }
    void remove_self() { fs::remove(dir_.path() / "self" / "stat"); }
    void remove_machine() { fs::remove(dir_.path() / "stat"); }
    // The sample is read through get_self_cpu_ticks with the temporary directory as the /proc
    // root.
    std::optional<CpuTicks> sample() const { return get_self_cpu_ticks(dir_.path()); }

private:
    TempDir dir_;
};

TEST(CpuUsageWindowTest, OneFullCoreOfFourIsAQuarter) {
    FixtureProc proc;
    CpuUsageWindow window;
    proc.set(1000, 40000);
    EXPECT_THAT(proc.sample(), Optional(CpuTicks{1000, 40000}));
    // Without a previous sample there is no difference to divide, so the first add only stores its
    // ticks.
    EXPECT_FALSE(window.add(proc.sample()));  // the first sample only starts the window
    // Two seconds at 100 ticks per second: 200 ticks of the daemon, 4 × 200 of the machine.
    proc.set(1200, 40800);
    // (1200 − 1000) / (40800 − 40000) × 100 = 200 / 800 × 100 = 25.
    const auto average = window.add(proc.sample());
    ASSERT_TRUE(average);
    EXPECT_DOUBLE_EQ(*average, 25.0);
    EXPECT_EQ(status::format_daemon_stats({*average, 1}), "{\n  \"cpu_10s_avg\": 25.00,\n  \"last_update\": 1\n}");
}

TEST(CpuUsageWindowTest, TheFirstValueNeedsTwoSuccessfulSamples) {
    FixtureProc proc;
    CpuUsageWindow window;
    // Both files are still missing, so the sample is empty and the window gets nothing to store.
    EXPECT_FALSE(window.add(proc.sample()));  // nothing readable yet
    proc.set(100, 1000);
    EXPECT_FALSE(window.add(proc.sample()));  // first successful sample
    proc.remove_machine();
    EXPECT_FALSE(proc.sample());
    // An empty sample neither produces a value nor clears the stored one.
    EXPECT_FALSE(window.add(proc.sample()));  // a gap keeps the previous sample
    proc.set(150, 1100);
    // (150 − 100) / (1100 − 1000) × 100 = 50, using the sample from before the gap as the base.
    EXPECT_THAT(window.add(proc.sample()), Optional(50.0));  // measured across the gap
}

TEST(CpuUsageWindowTest, CountersThatGoBackOrStandStillGiveNoValue) {
    FixtureProc proc;
    CpuUsageWindow window;
    proc.set(500, 10000);
    window.add(proc.sample());
    proc.set(400, 10400);  // process ticks went back
    EXPECT_FALSE(window.add(proc.sample()));
    proc.set(440, 10400);  // the machine's total did not advance
    // A zero total delta would divide by zero, so no value is produced. This sample (440, 10400)
    // also becomes the base.
    EXPECT_FALSE(window.add(proc.sample()));
    proc.set(480, 10800);  // measured from the last present sample (440, 10400)
    // (480 − 440) / (10800 − 10400) × 100 = 40 / 400 × 100 = 10.
    EXPECT_THAT(window.add(proc.sample()), Optional(10.0));
    // Rejected samples add no usage, so the window holds only the single 10.
    EXPECT_THAT(window.usages(), ElementsAre(10.0));
}

TEST(CpuUsageWindowTest, MissingOrBrokenFilesGiveNoSample) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"no self/stat", [](const fs::path& root) { fs::remove(root / "self" / "stat"); }},
        {"no stat", [](const fs::path& root) { fs::remove(root / "stat"); }},
        {"short self/stat", [](const fs::path& root) { write_file(root / "self" / "stat", "4242 (d) S 1 2 3 4 5 6 7 8 9 10 11\n"); }},
        {"utime not a number", [](const fs::path& root) { write_file(root / "self" / "stat", "4242 (d) S 1 2 3 4 5 6 7 8 9 10 x 12 13 14\n"); }},
        {"short cpu line", [](const fs::path& root) { write_file(root / "stat", "cpu 1 2 3\ncpu0 1 2 3 4 5 6\n"); }},
        {"empty stat", [](const fs::path& root) { write_file(root / "stat", ""); }},
    };
    // Each case starts from a fresh, valid pair of files, confirms they parse, and then spoils
    // exactly one of them.
    for (const auto& c : cases) {
        TempDir root;
        write_file(root.path() / "self" / "stat", self_stat(7, 3));
        write_file(root.path() / "stat", "cpu  10 20 30 40 0 0 0 0 0 0\n");
        // self_stat(7, 3) gives 10 process ticks, and 10 + 20 + 30 + 40 gives a total of 100.
        ASSERT_THAT(get_self_cpu_ticks(root.path()), Optional(CpuTicks{10, 100})) << c.what;
        c.spoil(root.path());
        EXPECT_FALSE(get_self_cpu_ticks(root.path())) << c.what;
    }
}

TEST(CpuUsageWindowTest, AveragesAtMostTheLastFiveValues) {
    CpuUsageWindow window;
    // A zero baseline makes every later step a clean percentage.
    window.add(CpuTicks{0, 0});
    std::vector<double> averages;
    std::uint64_t process = 0;
    std::uint64_t total = 0;
    // Each step adds `percent` process ticks per 100 total ticks, so each usage equals that step's
    // percent.
    for (std::uint64_t percent : {10, 20, 30, 40, 50, 60, 70}) {
        process += percent;
        total += 100;
        // -1 would stand out in the averages should a step give no value.
        averages.push_back(window.add(CpuTicks{process, total}).value_or(-1));
    }
    // The running means are 10, (10+20)/2 = 15, 20, 25, 30. Then the oldest values drop out:
    // (20..60)/5 = 40 and (30..70)/5 = 50.
    EXPECT_THAT(averages, ElementsAre(10.0, 15.0, 20.0, 25.0, 30.0, 40.0, 50.0));
    // Only the newest five usages are kept, in order of arrival.
    EXPECT_THAT(window.usages(), ElementsAre(30.0, 40.0, 50.0, 60.0, 70.0));
}

// ---- stats.json writer -------------------------------------------------------------------

std::uint64_t unix_now() {
    // Whole seconds since the Unix epoch, comparable to last_update.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

session::UserContext user_with_home(const fs::path& home) {
    // The current uid and gid are used so the writer's change of owner succeeds without root.
    return {.username = "tester", .home = home, .uid = static_cast<std::uint32_t>(::getuid()), .gid = static_cast<std::uint32_t>(::getgid())};
}

TEST(WriteDaemonStats, CreatesTheFolderAndRewritesTheFileWhole) {
    TempDir home;
    const fs::path file = home.path() / ".config/lumenfold/stats.json";
    // The before and after times bracket the second write, so last_update must fall between them.
    const std::uint64_t before = unix_now();
    ASSERT_TRUE(write_daemon_stats(100.0, user_with_home(home.path())));
    ASSERT_TRUE(write_daemon_stats(1.5, user_with_home(home.path())));  // shorter: nothing of the first may remain
    const std::uint64_t after = unix_now();
    const std::string content = read_file(file);
    const auto stats = status::parse_daemon_stats(content);
    ASSERT_TRUE(stats) << content;
    EXPECT_GE(stats->last_update, before);
    EXPECT_LE(stats->last_update, after);
    // An exact match shows the file holds only the 1.5 text, with no tail left from the longer
    // 100.00 write.
    EXPECT_EQ(content, status::format_daemon_stats({1.5, stats->last_update}));
    // Reading straight from the file yields the same parsed value.
    EXPECT_EQ(status::read_daemon_stats(file), stats);
}

TEST(WriteDaemonStats, HandsTheFileToTheDesktopUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir home;
    auto user = user_with_home(home.path());
    // An arbitrary uid and gid, unlike the runner's own, so the test shows the file was actually
    // handed over.
    user.uid = 4242;
    user.gid = 4343;
    ASSERT_TRUE(write_daemon_stats(2.0, user));
    struct stat info {};
    ASSERT_EQ(::stat((home.path() / ".config/lumenfold/stats.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4343u);
}

TEST(WriteDaemonStats, FailuresAreReturnedAndNothingIsWrittenThroughALink) {
    TempDir home;
    // A planted link must not redirect the write (nor the change of owner) to another file.
    write_file(home.path() / "precious", "keep me");
    fs::create_directories(home.path() / ".config/lumenfold");
    // stats.json is made a symbolic link to another file in the same home.
    fs::create_symlink(home.path() / "precious", home.path() / ".config/lumenfold/stats.json");
    EXPECT_FALSE(write_daemon_stats(3.0, user_with_home(home.path())));
    EXPECT_EQ(read_file(home.path() / "precious"), "keep me");

    // The folder cannot be created where a file stands.
    TempDir other;
    // A plain file named .config stops the folder path from being created, and this must come back
    // as a failure.
    write_file(other.path() / ".config", "a file, not a folder");
    EXPECT_FALSE(write_daemon_stats(3.0, user_with_home(other.path())));
}

// ---- the statistics loop -------------------------------------------------------------------

TEST(StatisticsTask, PublishesFromTheSecondSuccessfulSampleOnAndSurvivesWriteErrors) {
    // The scripted sequence is: absent, first base, +50%, absent, +20% from sample 3, no advance,
    // then +50%.
    const std::vector<std::optional<CpuTicks>> samples = {std::nullopt,    CpuTicks{100, 1000}, CpuTicks{150, 1100}, std::nullopt,
                                                          CpuTicks{170, 1200}, CpuTicks{170, 1200}, CpuTicks{270, 1400}};
    std::size_t taken = 0;
    std::vector<std::pair<std::size_t, double>> published;  // (samples taken so far, average)
    asio::io_context runtime;
    StatisticsSources sources{
        .sample = [&]() -> std::optional<CpuTicks> {
            // Calls past the end of the script return empty samples.
            const auto sample = taken < samples.size() ? samples[taken] : std::nullopt;
            ++taken;
            // The runtime is stopped on the ninth call, so the loop ends on its own well inside
            // the run_for bound.
            if (taken >= samples.size() + 2) runtime.stop();  // bounded: a couple of idle ticks past the script
            return sample;
        },
        .publish =
            [&](double average) -> Result<void> {
            // `taken` is recorded at publish time, which ties each average to the sample that
            // produced it.
            published.emplace_back(taken, average);
            // Only the first publish fails. Three publishes are expected, so the loop must keep
            // going after a failure.
            if (published.size() == 1) return fail("disk full");  // the loop goes on regardless
            return {};
        }};
    // A 5 ms period lets the nine steps finish quickly.
    start_statistics_task(runtime.get_executor(), sources, std::chrono::milliseconds(5));
    runtime.run_for(std::chrono::seconds(20));
    lumenfold::testing::wait_for_blocking_pool_idle();  // the step that stopped the runtime may still be running
    ASSERT_GE(taken, samples.size());
    // Sample 3 is the first with a predecessor; 4 is absent; 5 measures from 3; 6 stands still;
    // 7 brings the window to (50 + 20 + 50) / 3.
    ASSERT_EQ(published.size(), 3u);
    // The first value comes from sample 3: (150−100)/(1100−1000) = 50%.
    EXPECT_EQ(published[0].first, 3u);
    EXPECT_DOUBLE_EQ(published[0].second, 50.0);
    // Sample 5 gives (170−150)/(1200−1100) = 20%, so the average of 50 and 20 is 35.
    EXPECT_EQ(published[1].first, 5u);
    EXPECT_DOUBLE_EQ(published[1].second, 35.0);
    // Sample 7 gives (270−170)/(1400−1200) = 50%, so the three values average to 40.
    EXPECT_EQ(published[2].first, 7u);
    EXPECT_DOUBLE_EQ(published[2].second, 40.0);
}

// ---- encoder status line ---------------------------------------------------------------------

// The desktop user of these tests: the account running them (a fixture user when run as root).
const std::uint32_t kOwnUid = static_cast<std::uint32_t>(::geteuid());

TEST(EncoderStatusFile, WritesOneLineWithoutLineFeedAndTruncates) {
    TempDir dir;
    const fs::path file = dir.path() / "lumenfold_encoder_status.txt";
    // The status line is the encoder name followed by the codec in brackets.
    EXPECT_EQ(status::format_encoder_status("NVENC", "hevc"), "NVENC (hevc)");
    ASSERT_TRUE(status::write_encoder_status("unsupported", "hevc", kOwnUid, file));
    ASSERT_TRUE(status::write_encoder_status("libopenh264", "h264", kOwnUid, file));
    // After two writes the file holds only the last line, with no line feed after it.
    EXPECT_EQ(read_file(file), "libopenh264 (h264)");
    EXPECT_EQ(status::read_encoder_status(kOwnUid, file), "libopenh264 (h264)");
    // The shell's default path is the same constant the daemon side uses, so both read the same
    // file.
    EXPECT_EQ(cli::ShellEnv{}.encoder_status_file, status::kEncoderStatusFile);
}

// Runs `operation` on a thread of its own and waits for it with a generous bound. Should it hang
// on the FIFO, the FIFO is opened for both reading and writing, which releases a blocked open or
// read, so that the test fails instead of hanging.
template <typename Operation>
auto finishes_despite_fifo(const fs::path& fifo, Operation operation) {
    // The async launch policy forces a separate thread, so the wait below can time out while the
    // operation is blocked.
    auto running = std::async(std::launch::async, std::move(operation));
    if (running.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "hung on the FIFO at " << fifo;
        const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (release >= 0) ::close(release);
    }
    // get() still waits for the operation to return, which is why the FIFO is released before it
    // is called.
    return running.get();
}

// Things planted at the status path by another user. Each is left exactly as it was, neither
// read nor written, and nothing waits on it.
struct Planted {
    const char* name;
    // True for cases that chown a file to another uid, which only root can do.
    bool needs_root;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
};

std::vector<Planted> planted_things() {
    return {
        {"a FIFO nobody reads", false, [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
        {"a symbolic link", false, [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
        {"a hard link to another file", false, [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
        {"another user's file", true,
         [](const fs::path& at, const fs::path&) {
             write_file(at, "NVENC (hevc)");
             // kOwnUid + 4242 is simply a uid other than the runner's, so the file belongs to
             // someone else.
             ASSERT_EQ(::chown(at.c_str(), kOwnUid + 4242, kOwnUid + 4242), 0);
         }},
    };
}

TEST(EncoderStatusFile, LeavesAnythingPlantedAtItsPathAlone) {
    for (const Planted& planted : planted_things()) {
        SCOPED_TRACE(planted.name);
        // Root-only cases are skipped one by one with continue, so the other cases still run.
        if (planted.needs_root && ::geteuid() != 0) continue;
        TempDir dir;
        ScopedDesktopUser user(dir.path() / "home");  // the shell's desktop user is this process's
        const fs::path file = dir.path() / "lumenfold_encoder_status.txt";
        const fs::path victim = dir.path() / "victim";
        write_file(victim, "original");
        planted.plant(file, victim);

        // Writing must fail with the error marked as refused, not as an ordinary I/O failure.
        const auto written = finishes_despite_fifo(file, [&] { return status::write_encoder_status("VA-API", "h264", kOwnUid, file); });
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().refused) << written.error().message;
        const auto read = finishes_despite_fifo(file, [&] { return status::read_encoder_status(kOwnUid, file); });
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().refused) << read.error().message;

        // The shell reads and rewrites through the same code, and says why it left the file alone.
        std::ostringstream out, err;
        cli::ShellEnv env{.out = &out, .err = &err, .encoder_status_file = file};
        // A refused read appears in the shell as "Unknown".
        EXPECT_EQ(finishes_despite_fifo(file, [&] { return cli::read_encoder_status(env); }), "Unknown");
        config::Config settings;
        settings.encoder_mode = "software";
        // The update writes nothing and reports the reason on err.
        finishes_despite_fifo(file, [&] { cli::update_status_file_from_config(env, settings); });
        EXPECT_THAT(err.str(), ::testing::HasSubstr("left alone"));

        // The victim's content is untouched, so neither link was written through.
        EXPECT_EQ(read_file(victim), "original");
        // Only the other user's file is still a regular file with one link, so only that case
        // checks the planted text. A FIFO, a symlink and a hard link (count 2) are excluded.
        if (fs::is_regular_file(fs::symlink_status(file)) && fs::hard_link_count(file) == 1) {
            EXPECT_EQ(read_file(file), "NVENC (hevc)");
        }
    }
}

TEST(EncoderStatusFile, AFifoWithAReaderIsNotWrittenEither) {
    TempDir dir;
    const fs::path file = dir.path() / "lumenfold_encoder_status.txt";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // The nonblocking reader opens at once. Because a reader is present, a writer's open would not
    // block, so the refusal cannot come from blocking.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto written = finishes_despite_fifo(file, [&] { return status::write_encoder_status("VA-API", "h264", kOwnUid, file); });
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().refused);
    char byte = 0;
    // read returns 0 (end of file) or −1 (no data yet). Either way no byte was written.
    EXPECT_LE(::read(reader, &byte, 1), 0);  // no byte arrived
    ::close(reader);
}

TEST(EncoderStatusFile, TheDesktopUsersOwnFileIsReadAndRewritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another uid needs root";
    TempDir dir;
    const fs::path file = dir.path() / "lumenfold_encoder_status.txt";
    // A uid other than the runner's, standing for the desktop user.
    const std::uint32_t desktop_uid = kOwnUid + 4242;
    write_file(file, "VA-API (hevc) and more than the new line");
    ASSERT_EQ(::chown(file.c_str(), desktop_uid, desktop_uid), 0);
    // The reader returns the whole content of a regular file owned by the given uid, including
    // text after the status.
    EXPECT_EQ(status::read_encoder_status(desktop_uid, file), "VA-API (hevc) and more than the new line");
    ASSERT_TRUE(status::write_encoder_status("NVENC", "hevc", desktop_uid, file));
    // Rewriting leaves only the new line, so the longer old text is cut off.
    EXPECT_EQ(read_file(file), "NVENC (hevc)");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The rewrite keeps the file owned by the desktop user.
    EXPECT_EQ(info.st_uid, desktop_uid);  // still the user's file
}

TEST(EncoderStatusFile, TheShellsEncDisplayDoesNotHangOnAFifo) {
    TempDir dir;
    ScopedDesktopUser user(dir.path() / "home");
    const fs::path file = dir.path() / "lumenfold_encoder_status.txt";
    // A FIFO that nobody reads would block a plain open for writing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    std::ostringstream out, err;
    const cli::ShellEnv env{.out = &out, .err = &err, .encoder_status_file = file};
    // Passing nullopt asks for the current mode to be shown rather than changed.
    finishes_despite_fifo(file, [&] { cli::encoder_mode_command(env, std::nullopt); });
    EXPECT_EQ(out.str(), "\x1b[1mHardware Encoding\x1b[0m\n");  // "Unknown" names no software encoder
    // The reason is printed on err while the display still completes.
    EXPECT_THAT(err.str(), ::testing::HasSubstr("not a regular file, left alone"));
}

TEST(EncoderStatusFile, TheShellWritesItsGuessFromTheSettings) {
    struct Case {
        const char* mode;
        const char* codec;
        const char* expected;
    };
    TempDir dir;
    // Only the path is set in this environment.
    const cli::ShellEnv env{.encoder_status_file = dir.path() / "status.txt"};
    // Software modes always give libopenh264 (h264). Other modes give VA-API with the codec
    // lowercased, and "auto" becomes hevc.
    for (const Case& c : {Case{"software", "hevc", "libopenh264 (h264)"}, Case{"sw", "auto", "libopenh264 (h264)"},
                          Case{"auto", "H264", "VA-API (h264)"}, Case{"hardware", "hevc", "VA-API (hevc)"}, Case{"auto", "auto", "VA-API (hevc)"}}) {
        config::Config settings;
        settings.encoder_mode = c.mode;
        settings.video_codec = c.codec;
        cli::update_status_file_from_config(env, settings);
        EXPECT_EQ(read_file(env.encoder_status_file), c.expected) << c.mode << " " << c.codec;
        // The shell reads back exactly the line it wrote.
        EXPECT_EQ(cli::read_encoder_status(env), c.expected);
    }
}

}  // namespace
}  // namespace lumenfold::core
