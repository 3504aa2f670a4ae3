#pragma once
// File work under another account's file-system identity.
//
// The daemon may run as root for a desktop user, and the shell under sudo. Everything they read,
// create or write in that user's home must be done with the user's rights, so that a symbolic
// link in the user's tree leads only where the user may write anyway, and new files and folders
// belong to the user. `as_account` runs a piece of file work on a short-lived thread whose
// file-system uid and gid (setfsuid, setfsgid) and supplementary groups are the account's: the
// kernel then checks every path step, link target, open, mkdir and rename against the user, while
// the rest of the process keeps its own rights. Those credentials are per thread on Linux; the
// groups are set with the raw system call, because the C library's setgroups() changes every
// thread of the process. A thread (rather than a forked helper) keeps the work in this process:
// the callers write several files a second and need no serialisation of their data.
//
// When this process already runs as the account, or is not root (it could not switch, and the
// kernel checks its own rights anyway), the work runs directly on the calling thread.
#include <sys/types.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lumenfold::files {

struct FileAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary group included

    bool operator==(const FileAccount&) const = default;
};

// This process's effective uid, gid and supplementary groups.
FileAccount this_process_account();

// The account's groups as the group database lists them for `name` (the primary group first);
// just the primary group when the lookup fails.
std::vector<gid_t> groups_of(const char* name, gid_t primary_gid);

// True when file work for `account` has to change identity: this process runs as root, the
// account is another one, and the calling thread does not already act as that account.
bool needs_identity_switch(const FileAccount& account);

namespace detail {
// Runs `work` on a new thread that acts as `account`; fails when the thread cannot be started or
// cannot take the identity (then `work` does not run). An exception of `work` is rethrown here.
Result<void> run_as_account(const FileAccount& account, const std::function<void()>& work);
}  // namespace detail

// Runs `work` (returning a Result) with the account's file-system identity and returns its result.
template <typename Work>
auto as_account(const FileAccount& account, Work&& work) -> decltype(work()) {
    using Outcome = decltype(work());
    if (!needs_identity_switch(account)) return work();
    std::optional<Outcome> outcome;
    auto ran = detail::run_as_account(account, [&] { outcome.emplace(work()); });
    if (!ran) return std::unexpected(ran.error());
    return std::move(*outcome);
}

}  // namespace lumenfold::files
