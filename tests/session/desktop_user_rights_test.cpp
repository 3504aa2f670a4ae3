// The daemon and the shell running as root for another desktop user: everything they do in that
// user's home happens with the user's rights, and the desktop tools they start run as the user.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/config/config.h"
#include "common/output/niri_config.h"
#include "common/session/run_as_user.h"
#include "common/session/user_files.h"
#include "common/status/daemon_stats.h"
#include "daemon/evdi_manager/first_frame_debug.h"
#include "daemon/uinput/touch_debug_file.h"
#include "tests/support/desktop_user.h"
#include "tests/support/fake_tools.h"
#include "tests/support/other_account.h"

namespace lumenfold::session {
namespace {

namespace fs = std::filesystem;
using testing::file_facts;
using testing::kOtherGid;
using testing::kOtherUid;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Contents of each root-owned decoy file. expect_untouched compares against it to show that
// nothing was written through a link.
constexpr const char* kRootText = "root:x:0:0:root:/root:/bin/bash\n";

// Root-only fixture that creates another account's home and makes that account the desktop user,
// with kOtherUid and kOtherGid.
class RootForDesktopUser : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, so non-root runs skip the test and do not fail.
        if (::geteuid() != 0) GTEST_SKIP() << "these cases are about a daemon running as root";
        account_.emplace();
        // The desktop user is built from the account's home, so the account has to be created
        // first.
        user_.emplace(account_->home(), kOtherUid, kOtherGid);
    }
    const fs::path& home() const { return account_->home(); }
    // A link at `relative` (its folders made by the user) to a root-owned file outside the home.
    fs::path plant_link(const fs::path& relative, const std::string& target_name) {
        // Parent folders are made as the user, so only the final link leads outside the home.
        account_->user_folder(relative.parent_path());
        const fs::path target = account_->root_file(target_name, kRootText);
        fs::create_symlink(target, home() / relative);
        return target;
    }
    // Both content and root ownership are checked: a write would change the text, and a chown
    // would change the ids.
    void expect_untouched(const fs::path& root_file) {
        EXPECT_EQ(read_file(root_file), kRootText) << root_file;
        EXPECT_EQ(file_facts(root_file).uid, 0u) << root_file;
        EXPECT_EQ(file_facts(root_file).gid, 0u) << root_file;
    }

    // Held as optional so that construction waits until SetUp has passed the root check.
    std::optional<testing::OtherAccountHome> account_;
    std::optional<testing::ScopedDesktopUser> user_;
};

// One writer under test: a display name, the home-relative path where a link is planted, and the
// call that writes there.
struct PlantedLink {
    const char* name;
    const char* relative;  // in the home
    std::function<void(const fs::path& home)> write;
};

TEST_F(RootForDesktopUser, LinksInTheHomeNeverLeadToRootsFiles) {
    testing::FakeTools tools;
    tools.add("niri");
    // niri must be runnable by every account because the niri writer asks it to reload.
    tools.open_to_all_accounts();
    const std::vector<PlantedLink> cases = {
        {"config.json", ".config/lumenfold/config.json", [](const fs::path&) { (void)config::save_config(config::Config::defaults()); }},
        {"config.kdl", ".config/niri/config.kdl", [](const fs::path& home) { lumenfold::output::ensure_niri_lumenfold_include(home); }},
        {"90-lumenfold.kdl", ".config/niri/config.d/90-lumenfold.kdl",
         [](const fs::path&) { lumenfold::output::install_niri_output_file(resolve_user_context(), "output {}\n"); }},
        {"first frame", ".config/lumenfold/evdi-first-frame.ppm",
         [](const fs::path& home) {
             // 16 bytes make a 2x2 image at 4 bytes per pixel.
             const std::vector<std::uint8_t> bgra(16, 0x7f);
             evdi_manager::write_first_frame_debug_ppm_in(home, bgra, 2, 2, 4);
         }},
        {"stats.json", ".config/lumenfold/stats.json",
         [](const fs::path& home) {
             (void)status::write_daemon_stats_file(status::daemon_stats_path(home), {.cpu_10s_avg = 1, .last_update = 2},
                                                   files::FileOwner{kOtherUid, kOtherGid});
         }},
        {"touch debug", ".config/lumenfold/touch_debug.txt", [](const fs::path& home) { uinput::append_touch_debug_line(home, "down=true\n"); }},
    };
    // Each case plants its own link to a fresh root file, runs the writer and checks the target.
    // It then removes the link so that the path is free for later cases.
    for (const auto& link : cases) {
        SCOPED_TRACE(link.name);
        // For example, config.json gets a target named target-config.json.
        const fs::path target = plant_link(link.relative, std::string("target-") + fs::path(link.relative).filename().string());
        link.write(home());
        expect_untouched(target);
        fs::remove(home() / link.relative);
    }
}

// With .config/lumenfold itself a link to a root folder, both writers return an error and create
// nothing there.
TEST_F(RootForDesktopUser, ALinkedSettingsFolderOutsideTheHomeGetsNoFiles) {
    const fs::path root_folder = account_->root_file("placeholder", kRootText).parent_path();
    account_->user_folder(".config");
    fs::create_symlink(root_folder, home() / ".config/lumenfold");

    EXPECT_FALSE(config::save_config(config::Config::defaults()).has_value());
    EXPECT_FALSE(status::write_daemon_stats_file(status::daemon_stats_path(home()), {}).has_value());
    EXPECT_FALSE(fs::exists(root_folder / "config.json"));
    EXPECT_FALSE(fs::exists(root_folder / "stats.json"));
}

TEST_F(RootForDesktopUser, SettingsAreNotReadFromRootsFilesThroughALink) {
    config::Config roots = config::Config::defaults();
    roots.client_ip = "10.9.8.7";
    const fs::path target = plant_link(".config/lumenfold/config.json", "private.json");
    write_file(target, *config::serialize_config(roots));
    // Root's file holds another client IP and only its owner can read it. Loading as the user must
    // give the defaults, not 10.9.8.7.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(config::load_config(), config::Config::defaults());
}

// Links inside the home whose targets the user owns are followed. The save and the include go
// through them, the links stay links, and the targets keep the user as owner.
TEST_F(RootForDesktopUser, ADotfileManagersLinksInTheHomeKeepWorking) {
    const fs::path dotfiles = account_->user_folder("dotfiles");
    const auto users_file = [&](const fs::path& path, const std::string& content) {
        write_file(path, content);
        // The chown makes the targets the user's, which sets them apart from the root decoys used
        // above.
        ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0);
    };
    users_file(dotfiles / "lumenfold.json", "");
    users_file(dotfiles / "niri.kdl", "input {}\n");
    account_->user_folder(".config/lumenfold");
    account_->user_folder(".config/niri");
    const fs::path settings_link = home() / ".config/lumenfold/config.json";
    const fs::path niri_link = home() / ".config/niri/config.kdl";
    fs::create_symlink(dotfiles / "lumenfold.json", settings_link);
    fs::create_symlink(dotfiles / "niri.kdl", niri_link);

    config::Config changed = config::Config::defaults();
    changed.client_ip = "10.0.0.7";
    const auto saved = config::save_config(changed);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    lumenfold::output::ensure_niri_lumenfold_include(home());

    EXPECT_TRUE(fs::is_symlink(settings_link));
    EXPECT_TRUE(fs::is_symlink(niri_link));
    EXPECT_EQ(config::load_config().client_ip, "10.0.0.7");
    EXPECT_EQ(read_file(dotfiles / "niri.kdl"),
              "input {}\n\n// LumenFold runtime display and tablet mapping.\ninclude \"config.d/90-lumenfold.kdl\"\n");
    for (const char* name : {"lumenfold.json", "niri.kdl"}) EXPECT_EQ(file_facts(dotfiles / name).uid, kOtherUid) << name;
}

TEST_F(RootForDesktopUser, FilesAndFoldersMadeForTheUserAreTheirs) {
    // With the first-frame variable set, each writer runs once. Every folder and file it makes
    // under the home must carry the user's uid and gid.
    ScopedEnv frame_debug(evdi_manager::kFirstFrameDebugVariable, "1");
    testing::FakeTools tools;
    tools.add("niri");
    tools.open_to_all_accounts();
    ASSERT_TRUE(config::save_config(config::Config::defaults()).has_value());
    ASSERT_TRUE(status::write_daemon_stats_file(status::daemon_stats_path(home()), {}).has_value());
    uinput::append_touch_debug_line(home(), "down=true\n");
    const std::vector<std::uint8_t> bgra(16, 0x7f);
    evdi_manager::write_first_frame_debug_ppm(bgra, 2, 2, 4);
    lumenfold::output::install_niri_output_file(resolve_user_context(), "output {}\n");

    for (const char* relative : {".config", ".config/lumenfold", ".config/lumenfold/config.json", ".config/lumenfold/stats.json",
                                 ".config/lumenfold/touch_debug.txt", ".config/lumenfold/evdi-first-frame.ppm", ".config/niri",
                                 ".config/niri/config.kdl", ".config/niri/config.d", ".config/niri/config.d/90-lumenfold.kdl"}) {
        EXPECT_EQ(file_facts(home() / relative).uid, kOtherUid) << relative;
        EXPECT_EQ(file_facts(home() / relative).gid, kOtherGid) << relative;
    }
    // The first frame is a screenshot: for the user's eyes only.
    EXPECT_EQ(file_facts(home() / ".config/lumenfold/evdi-first-frame.ppm").mode, 0600u);
    // niri was asked to reload, as the user.
    ASSERT_EQ(tools.calls("niri").size(), 1u);
    EXPECT_EQ(tools.calls("niri")[0].uid, kOtherUid);
}

TEST_F(RootForDesktopUser, DesktopToolsAndAdbRunAsTheUserWithTheSessionBus) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus");
    // FakeTools records HOME, USER and the session bus address for each call.
    testing::FakeTools tools({"DBUS_SESSION_BUS_ADDRESS", "HOME", "USER"});
    tools.add("busctl");
    tools.add("adb");
    tools.open_to_all_accounts();

    // Three routes are covered: output and shell run_command_as_user, and a command prepared with
    // command_as_user and run with process::run. Each one must start the tool with the user's ids,
    // the user's home and name, and the caller's bus address.
    ASSERT_TRUE(output::run_command_as_user("busctl", {"--user", "tree", "org.kde.KWin"}).has_value());
    ASSERT_TRUE(shell::run_command_as_user("adb", {"devices"}).has_value());
    // command_as_user returns a prepared command whose args are filled in before it runs.
    auto prepared = command_as_user("busctl");
    prepared.args = {"--user", "introspect"};
    ASSERT_TRUE(process::run(prepared).has_value());

    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        SCOPED_TRACE(call.program);
        EXPECT_EQ(call.uid, kOtherUid);
        EXPECT_EQ(call.gid, kOtherGid);
        EXPECT_EQ(call.env.at("HOME"), home().string());
        EXPECT_EQ(call.env.at("USER"), "lumenfold-test");
        EXPECT_EQ(call.env.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/4242/bus");
    }
}

// Containment compares whole path components. /home/ana2 is not inside /home/ana, a .. that leaves
// the home is outside, a trailing slash on the home makes no difference, and an empty home
// contains nothing.
TEST(UserFiles, APathIsInTheHomeByWholeComponents) {
    struct Case {
        const char* path;
        const char* home;
        bool inside;
    };
    for (const auto& c : std::vector<Case>{{"/home/ana/.config/lumenfold/config.json", "/home/ana", true},
                                           {"/home/ana", "/home/ana/", true},
                                           {"/home/ana/x", "/home/ana/", true},
                                           {"/home/ana2/.config", "/home/ana", false},
                                           {"/home/ana/../bob/.config", "/home/ana", false},
                                           {"/tmp/lumenfold_encoder_status.txt", "/home/ana", false},
                                           {"/home/ana/x", "", false}})
        EXPECT_EQ(path_is_inside(c.path, c.home), c.inside) << c.path << " in " << c.home;
}

// With a desktop user set up without other ids, the tool runs with this process's uid and keeps
// its own HOME rather than the desktop home.
TEST(DesktopTools, AProcessRunningAsTheUserChangesNothing) {
    testing::TempDir home;
    testing::ScopedDesktopUser user(home.path());
    ScopedEnv own_home("HOME", "/home/elsewhere");
    testing::FakeTools tools({"HOME"});
    tools.add("busctl");
    ASSERT_TRUE(output::run_command_as_user("busctl", {"--user", "tree"}).has_value());
    ASSERT_EQ(tools.calls().size(), 1u);
    EXPECT_EQ(tools.calls()[0].uid, ::getuid());
    EXPECT_EQ(tools.calls()[0].env.at("HOME"), "/home/elsewhere");
}

TEST(FirstFrameDebug, TheImageIsWrittenOnlyWhenAskedFor) {
    testing::TempDir home;
    testing::ScopedDesktopUser user(home.path());
    const fs::path image = home.path() / ".config/lumenfold/evdi-first-frame.ppm";
    const std::vector<std::uint8_t> bgra(16, 0x7f);
    {
        // While the variable is unset nothing is written.
        ScopedEnv off(evdi_manager::kFirstFrameDebugVariable, std::nullopt);
        evdi_manager::write_first_frame_debug_ppm(bgra, 2, 2, 4);
        EXPECT_FALSE(fs::exists(image));
    }
    // An image left by an older version, readable by everyone, is narrowed when rewritten.
    write_file(image, "old");
    // Owner read-write plus group and others read is 0644. The rewrite must bring it to 0600.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ScopedEnv on(evdi_manager::kFirstFrameDebugVariable, "");
    evdi_manager::write_first_frame_debug_ppm(bgra, 2, 2, 4);
    // The first 11 bytes are a binary PPM header: P6, a width and height of 2, and a maximum value
    // of 255.
    EXPECT_EQ(read_file(image).substr(0, 11), "P6\n2 2\n255\n");
    EXPECT_EQ(file_facts(image).mode, 0600u);
}

}  // namespace
}  // namespace lumenfold::session
