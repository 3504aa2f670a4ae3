// File work as another account: what the kernel lets that account do, and nothing more, while
// the rest of the process keeps its own rights.
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "common/files/file_account.h"
#include "common/files/overwrite_file.h"
#include "common/files/read_file.h"
#include "tests/support/other_account.h"

namespace lumenfold::files {
namespace {

namespace fs = std::filesystem;
using testing::file_facts;
using testing::kOtherGid;
using testing::kOtherUid;
using testing::OtherAccountHome;
using testing::read_file;

// The other account, with its own group as its only supplementary group; tests that need a second
// group build their own FileAccount.
const FileAccount kOther{kOtherUid, kOtherGid, {kOtherGid}};

// Switching file identity needs root, so the fixture skips otherwise. account_ is optional so the
// account's home is set up only after that check passes.
class FileAccountAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
        account_.emplace();
    }
    std::optional<OtherAccountHome> account_;
};

TEST_F(FileAccountAsRoot, FilesAndFoldersMadeForTheAccountAreItsOwn) {
    const fs::path folder = account_->home() / ".config" / "lumenfold";
    // Everything created inside the work, the intermediate .config folder included, ends up owned
    // by the account rather than by root.
    auto made = as_account(kOther, [&]() -> Result<void> {
        fs::create_directories(folder);
        return write_file_contents(folder / "notes.txt", "hello", {});
    });
    ASSERT_TRUE(made.has_value()) << made.error().message;
    for (const fs::path& path : {account_->home() / ".config", folder, folder / "notes.txt"}) {
        EXPECT_EQ(file_facts(path).uid, kOtherUid) << path;
        EXPECT_EQ(file_facts(path).gid, kOtherGid) << path;
    }
}

TEST_F(FileAccountAsRoot, ALinkToRootsFileIsRefusedAndTheFileStaysAsItWas) {
    const fs::path target = account_->root_file("passwd", "root:x:0:0::/root:/bin/sh\n");
    const fs::path link = account_->home() / "planted";
    fs::create_symlink(target, link);

    // Writing through the planted link is judged with the account's rights, so root's file is
    // refused with EACCES and keeps its content and owner.
    auto written = as_account(kOther, [&] { return write_file_contents(link, "owned\n", {.follow_links = true, .append = true}); });
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().message.find("EACCES"), std::string::npos) << written.error().message;
    EXPECT_EQ(read_file(target), "root:x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(file_facts(target).uid, 0u);

    // Reading root's private file through a link is refused as well.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // With the file now at mode 0600, reading it through the link as the account fails too.
    auto read = as_account(kOther, [&]() -> Result<std::string> {
        auto content = read_whole_file(link);
        if (!content) return fail("unreadable");
        return *content;
    });
    EXPECT_FALSE(read.has_value());
}

TEST_F(FileAccountAsRoot, OnlyTheWorkerThreadChangesIdentity) {
    gid_t groups_before[64];
    // Root's supplementary groups, saved to show afterwards that the calling thread's groups were
    // untouched.
    const int group_count = ::getgroups(64, groups_before);
    std::thread::id worker;
    std::thread::id nested;
    auto done = as_account(kOther, [&]() -> Result<void> {
        worker = std::this_thread::get_id();
        // Work for the same account inside the work needs no second thread.
        return as_account(kOther, [&]() -> Result<void> {
            nested = std::this_thread::get_id();
            // setfsuid given -1 changes nothing and returns the current file uid, which here must
            // be the account's.
            if (::setfsuid(static_cast<uid_t>(-1)) != static_cast<int>(kOtherUid)) return fail("not acting as the account");
            return {};
        });
    });
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // The work ran on another thread, and the nested call for the same account stayed on that
    // thread.
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(nested, worker);
    // The calling thread is still root for files, with its own groups.
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(::setfsgid(static_cast<gid_t>(-1)), 0);
    gid_t groups_after[64];
    ASSERT_EQ(::getgroups(64, groups_after), group_count);
    EXPECT_TRUE(std::equal(groups_before, groups_before + group_count, groups_after));
}

TEST_F(FileAccountAsRoot, SupplementaryGroupsOfTheAccountApply) {
    // A folder writable only by group 4343: the account reaches it through its second group.
    const fs::path shared = account_->home() / "shared";
    fs::create_directories(shared);
    // Group 4343 owns the folder with mode 0770: kOther lacks that group and is refused, while
    // with_group lists it and may write.
    ASSERT_EQ(::chown(shared.c_str(), 0, 4343), 0);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all);

    EXPECT_FALSE(as_account(kOther, [&] { return write_file_contents(shared / "a", "x", {}); }).has_value());
    const FileAccount with_group{kOtherUid, kOtherGid, {kOtherGid, 4343}};
    EXPECT_TRUE(as_account(with_group, [&] { return write_file_contents(shared / "b", "x", {}); }).has_value());
}

TEST_F(FileAccountAsRoot, WithoutRootTheWorkRunsPlainlyAsThisProcess) {
    // A child that has given up root for good: switching is impossible and not attempted.
    const fs::path open_folder = account_->user_folder("open");
    fs::permissions(open_folder, fs::perms::all);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes 10, 11 and 12 tell which step in the child failed; _exit skips the process's
        // exit handlers.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
            ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
            ::_exit(10);
        const FileAccount someone_else{4343, 4343, {4343}};
        // Without root no switch is possible, so needs_identity_switch is false and the work runs
        // on the calling thread.
        if (needs_identity_switch(someone_else)) ::_exit(11);
        const auto caller = std::this_thread::get_id();
        auto written = as_account(someone_else, [&]() -> Result<void> {
            if (std::this_thread::get_id() != caller) return fail("moved to another thread");
            return write_file_contents(open_folder / "plain", "x", {});
        });
        ::_exit(written ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The file belongs to the account the child became, not to the FileAccount it asked for.
    EXPECT_EQ(file_facts(open_folder / "plain").uid, kOtherUid);
}

TEST(FileAccount, ThisProcessNeverSwitches) {
    EXPECT_FALSE(needs_identity_switch(this_process_account()));
    const auto caller = std::this_thread::get_id();
    auto same = as_account(this_process_account(), [&]() -> Result<bool> { return std::this_thread::get_id() == caller; });
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(*same);
}

TEST(FileAccount, AnExceptionOfTheWorkReachesTheCaller) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
    // Runs only as root, where the work runs on a worker thread, so the exception has to cross
    // back to the caller.
    EXPECT_THROW((void)as_account(kOther, []() -> Result<void> { throw std::runtime_error("inside"); }), std::runtime_error);
}

}  // namespace
}  // namespace lumenfold::files
