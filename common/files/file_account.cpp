#include "common/files/file_account.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/os_error/os_error.h"

namespace lumenfold::files {
namespace {

// The account the calling thread acts as, on a thread started by run_as_account.
thread_local const FileAccount* acting_account = nullptr;

// setfsuid and setfsgid report the previous value, never an error: a second call tells whether
// the first one took.
bool take_identity(const FileAccount& account, std::string& failure) {
    const auto& groups = account.groups;
    // The raw call: glibc's setgroups() would hand the new groups to every thread of the process.
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) {
        failure = "setgroups: " + os_error_text(errno);
        return false;
    }
    ::setfsgid(account.gid);
    if (static_cast<gid_t>(::setfsgid(account.gid)) != account.gid) {
        failure = "setfsgid " + std::to_string(account.gid) + " did not take";
        return false;
    }
    ::setfsuid(account.uid);
    if (static_cast<uid_t>(::setfsuid(account.uid)) != account.uid) {
        failure = "setfsuid " + std::to_string(account.uid) + " did not take";
        return false;
    }
    return true;
}

}  // namespace

FileAccount this_process_account() {
    FileAccount account{::geteuid(), ::getegid(), {}};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        account.groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, account.groups.data());
        account.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return account;
}

std::vector<gid_t> groups_of(const char* name, gid_t primary_gid) {
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(name, primary_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        if (count <= static_cast<int>(groups.size())) break;  // a failure that is not "too small"
        groups.resize(static_cast<std::size_t>(count));
    }
    return {primary_gid};
}

bool needs_identity_switch(const FileAccount& account) {
    if (::geteuid() != 0 || account.uid == 0 || account.uid == ::geteuid()) return false;
    return acting_account == nullptr || *acting_account != account;
}

namespace detail {

Result<void> run_as_account(const FileAccount& account, const std::function<void()>& work) {
    std::string failure;
    std::exception_ptr thrown;
    try {
        std::thread worker([&] {
            if (!take_identity(account, failure)) return;
            acting_account = &account;
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        worker.join();
    } catch (const std::system_error& error) {
        return fail(std::string("could not start a thread for the user's files: ") + error.what());
    }
    if (thrown) std::rethrow_exception(thrown);
    if (!failure.empty()) return fail("could not act as uid " + std::to_string(account.uid) + ": " + failure);
    return {};
}

}  // namespace detail

}  // namespace lumenfold::files
