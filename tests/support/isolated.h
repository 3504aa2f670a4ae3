#pragma once
// Runs a shipped binary as the programs under test see a real machine, without touching it:
// private mount and network namespaces (only loopback, so port 7654 is always free), and a
// password database in which the test account LUMENFOLD_USER names has a temporary home.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::testing {

inline constexpr const char* kTestAccount = "lumenfold-test";

// Why programs cannot be isolated here, or nothing: private mount and network namespaces need root
// (and unshare and nsenter).
std::optional<std::string> isolation_unavailable();

// Skips the current test, with the reason, where programs cannot be isolated.
#define LUMENFOLD_SKIP_WITHOUT_ISOLATION()                                           \
    if (const auto lumenfold_why = ::lumenfold::testing::isolation_unavailable()) \
    GTEST_SKIP() << *lumenfold_why

// `scratch` receives the passwd fixture. The account has this process's uid and gid unless
// others are given (a desktop user other than the account running the program).
process::Command isolated_command(const std::filesystem::path& home, const std::filesystem::path& scratch,
                                  const std::string& program, std::vector<std::string> args, uid_t uid = ::getuid(),
                                  gid_t gid = ::getgid());

// The same program run inside the namespaces of an isolated process started before (`pid`):
// it shares that process's loopback network and passwd fixture.
process::Command joined_command(pid_t pid, const std::string& program, std::vector<std::string> args);

// A LAN beside loopback in the network namespace of isolated process `pid`: a veth pair whose
// ends hold kLanHostAddress and kLanTabletAddress (/24). A client bound to the tablet address is
// seen by the daemon as a WiFi peer at that address, not as loopback.
inline constexpr const char* kLanHostAddress = "10.77.0.1";
inline constexpr const char* kLanTabletAddress = "10.77.0.2";
Result<void> add_lan_link(pid_t pid);

// Moves the calling thread, and only it, into the network namespace of process `pid`: sockets it
// creates afterwards reach that process's loopback. Use a thread of its own for this.
Result<void> enter_network_namespace_of(pid_t pid);

// Runs `work` on a thread of its own that has joined the network namespace of `pid` (a test
// failure when it cannot), and waits for it.
void inside_network_of(pid_t pid, const std::function<void()>& work);

}  // namespace lumenfold::testing
