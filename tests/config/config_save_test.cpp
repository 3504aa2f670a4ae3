// save_config never leaves a partial file: readers and killed writers only ever see a complete one.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/config/config.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds a config whose devices cycle the display-profile preference. Every third device (i = 0,
// 3, 6, ...) has none, and the rest are true for even i and false for odd i, e.g. i = 1 false, i =
// 2 true, i = 4 true. Larger counts give longer text, which makes each save take longer.
Config config_with_devices(const std::string& ip, int device_count) {
    Config config;
    config.client_ip = ip;
    for (int i = 0; i < device_count; ++i) {
        DeviceSetting device{.model = "Tablet model " + std::to_string(i), .ip = ip, .width = 2560, .height = 1600};
        device.auto_display_profile = i % 3 == 0 ? std::nullopt : std::optional<bool>(i % 2 == 0);
        config.devices.push_back(device);
    }
    return config;
}

// Lists the file names directly inside dir, sorted so a test can compare a folder's full contents
// exactly. Any leftover temporary or backup file shows up as an extra name.
std::vector<std::string> directory_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two saves into a home whose config folders do not exist yet. The first save must create the
// folders, and the second replaces the file. Afterwards the folder lists only config.json, so
// whatever a save stages on the way to a replace must be gone by the time it returns.
TEST(ConfigSave, CreatesMissingFoldersAndLeavesNoTemporaryFiles) {
    TempDir home;
    const auto path = config_path_for_home(home.path());
    ASSERT_TRUE(save_config_to(Config::defaults(), path).has_value());
    ASSERT_TRUE(save_config_to(config_with_devices("10.0.0.1", 2), path).has_value());
    EXPECT_EQ(directory_names(path.parent_path()), (std::vector<std::string>{"config.json"}));
    EXPECT_EQ(load_config_from(path), config_with_devices("10.0.0.1", 2));
}

// A regular file named blocker sits where a folder has to be created, so making the parent folders
// fails. The returned error must mention the blocking path.
TEST(ConfigSave, FailsWhenTheFolderCannotBeCreated) {
    TempDir dir;
    write_file(dir.path() / "blocker", "a file where a folder should be");
    const auto saved = save_config_to(Config::defaults(), dir.path() / "blocker" / "lumenfold" / "config.json");
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message.find("blocker"), std::string::npos);
}

// Two writers save the small and large configs in opposite phase while this thread keeps reading.
// Each read must parse to one of the two whole configs; a torn or half-written file would fail to
// parse or match neither.
TEST(ConfigSave, ReadersNeverSeeAPartialFile) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    const Config small = config_with_devices("10.0.0.1", 1);
    const Config large = config_with_devices("10.0.0.2", 400);  // about 250 KiB of text
    ASSERT_TRUE(save_config_to(small, path).has_value());

    // Each writer decrements writers_left when its 40 saves are done. The read loop stops once
    // both have finished or after 100000 reads, whichever comes first.
    std::atomic<int> writers_left{2};
    std::atomic<int> failed_saves{0};
    auto writer = [&](const Config& first, const Config& second) {
        for (int i = 0; i < 40; ++i)
            if (!save_config_to(i % 2 ? first : second, path)) ++failed_saves;
        --writers_left;
    };
    std::thread writer_a(writer, std::cref(small), std::cref(large));
    std::thread writer_b(writer, std::cref(large), std::cref(small));

    int reads = 0, bad_reads = 0;
    for (; reads < 100000 && writers_left.load() > 0; ++reads) {
        const auto parsed = parse_config(read_file(path));
        if (!parsed || (*parsed != small && *parsed != large)) ++bad_reads;
    }
    writer_a.join();
    writer_b.join();
    EXPECT_EQ(failed_saves.load(), 0);
    EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
    // Without at least one read the bad_reads check above would pass without testing anything.
    EXPECT_GT(reads, 0);
}

// A child process saves a config of 1500 devices in an endless loop and is killed with SIGKILL. In
// each of four rounds the file must afterwards load as either the earlier config or the huge one.
TEST(ConfigSave, WriterKilledWhileSavingLeavesALoadableFile) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    const Config before = config_with_devices("10.0.0.1", 5);
    const Config huge = config_with_devices("10.0.0.9", 1500);  // about 1 MiB
    ASSERT_TRUE(save_config_to(before, path).has_value());

    const auto complete_size = [](const Config& config) { return serialize_config(config)->size(); };
    // Byte sizes of the only two texts a finished save can leave on disk.
    const std::vector<std::uintmax_t> complete_sizes = {complete_size(before), complete_size(huge)};

    for (int round = 0; round < 4; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it never runs the rest of the test; it only stops
        // at the parent's SIGKILL.
        if (child == 0) {
            for (;;) (void)save_config_to(huge, path);  // until killed
        }
        // Kill at once if config.json is ever seen with a size of neither complete text (a write in
        // progress); otherwise after a while, at whatever point the writer has reached.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 + round * 200);
        // Busy-polls the size until the deadline. Each round waits 200 ms longer (1000, 1200,
        // 1400, 1600 ms), so the kill lands at different points of a save.
        while (std::chrono::steady_clock::now() < give_up) {
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            if (!ec && std::find(complete_sizes.begin(), complete_sizes.end(), size) == complete_sizes.end()) break;
        }
        ::kill(child, SIGKILL);
        // waitpid below reaps the child, so it has certainly stopped writing before the file is
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto parsed = parse_config(read_file(path));
        ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << parsed.error().message;
        EXPECT_TRUE(*parsed == before || *parsed == huge) << "round " << round;
    }
}

// Root is needed to chown to other ids. A replace must give the new file the old owner, group and
// mode 0640 rather than those of the process that saved it.
TEST(ConfigSave, KeepsOwnerAndModeOfTheExistingFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    const auto path = dir.path() / "config.json";
    ASSERT_TRUE(save_config_to(Config::defaults(), path).has_value());
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    ASSERT_TRUE(save_config_to(config_with_devices("10.0.0.3", 1), path).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(load_config_from(path).client_ip, "10.0.0.3");
}

TEST(ConfigSave, NewFileModeFollowsTheUmask) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    // The old mask is restored right after the save, so later tests run with the process's own
    // umask.
    const mode_t old_mask = ::umask(027);
    const auto saved = save_config_to(Config::defaults(), path);
    ::umask(old_mask);
    ASSERT_TRUE(saved.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The comma after the last device object makes the hand-edited text unparseable, so it loads as
// the defaults. The next save first copies it to config.json.invalid.
TEST(ConfigSave, KeepsACopyOfAnUnparseableFileBeforeReplacingIt) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    const std::string hand_edit = R"({"client_ip": "10.0.0.5", "client_width": 2560, "client_height": 1600,)"
                                  R"( "devices": [{"model": "Tab", "ip": "10.0.0.5", "width": 2560, "height": 1600},]})";
    write_file(path, hand_edit);
    ASSERT_EQ(load_config_from(path), Config::defaults());

    ASSERT_TRUE(save_config_to(Config::defaults(), path).has_value());
    EXPECT_EQ(read_file(dir.path() / "config.json.invalid"), hand_edit);
    EXPECT_EQ(load_config_from(path), Config::defaults());

    // A file that parses is replaced without a copy; the earlier copy stays.
    ASSERT_TRUE(save_config_to(config_with_devices("10.0.0.6", 1), path).has_value());
    // Exactly these two names: the second save made no new copy and left no temporary file behind.
    EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"config.json", "config.json.invalid"}));
    EXPECT_EQ(read_file(dir.path() / "config.json.invalid"), hand_edit);
}

// config.json is a symlink into another folder. A save must write the link's target and keep the
// link itself rather than replacing it with a plain file.
TEST(ConfigSave, ALinkedFileIsUpdatedThroughTheLink) {
    TempDir dir;
    const auto real = dir.path() / "dotfiles" / "lumenfold.json";
    const auto path = dir.path() / "config" / "config.json";
    write_file(real, "");
    fs::create_directories(path.parent_path());
    fs::create_symlink(real, path);

    ASSERT_TRUE(save_config_to(config_with_devices("10.0.0.7", 1), path).has_value());
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load_config_from(real).client_ip, "10.0.0.7");
}

}  // namespace
}  // namespace lumenfold::config
