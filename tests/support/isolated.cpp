/*
 * Builds commands that run a program inside private mount and network namespaces, with a passwd
 * fixture naming the test account, and commands that later join such a process's namespaces.
 * Further helpers add a veth LAN to that network namespace or move a single thread into it.
 * isolation_unavailable checks all preconditions once per process by running an isolated
 * /bin/true, and tests consult it before the other functions. joined_command, add_lan_link and
 * enter_network_namespace_of all work on the pid of a process started from isolated_command, so
 * that process must still be alive.
 */
#include "tests/support/isolated.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

std::optional<std::string> isolation_unavailable() {
    // The answer is computed on the first call and cached for the life of the process, since the
    // probe starts a real process.
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "running a program in private mount and network namespaces (unshare) needs root";
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/sbin/ip", "/bin/mount"})
            if (::access(tool, X_OK) != 0) return std::string("isolating a program needs ") + tool;
        // Root is not always enough (in a chroot whose root is no mount point, unshare cannot
        // make the mounts private): one isolated run of a program that does nothing decides.
        TempDir scratch;
        // The scratch folder serves both as the home and as the place for the passwd fixture.
        auto probe = isolated_command(scratch.path(), scratch.path(), "/bin/true", {});
        probe.timeout = std::chrono::seconds(30);
        auto finished = process::run(probe);
        if (!finished) return "isolating a program failed: " + finished.error().message;
        if (!finished->success()) return "this machine cannot isolate a program: " + finished->stderr_text();
        return std::nullopt;
    }();
    return why;
}

process::Command isolated_command(const std::filesystem::path& home, const std::filesystem::path& scratch,
                                  const std::string& program, std::vector<std::string> args, uid_t uid, gid_t gid) {
    const auto passwd = scratch / "passwd";
    // The fixture is the host's /etc/passwd plus one line for the test account; for uid 0, gid 0
    // and home /tmp/x that line is "lumenfold-test:x:0:0::/tmp/x:/bin/sh".
    write_file(passwd, read_file("/etc/passwd") + kTestAccount + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) +
                           "::" + home.string() + ":/bin/sh\n");
    process::Command command;
    command.program = "/usr/bin/unshare";
    command.args = {"--mount", "--net", "--", "/bin/sh", "-c",
                    "/bin/mount --bind \"$0\" /etc/passwd && /sbin/ip link set lo up && exec \"$@\"", passwd.string(), program};
    command.args.insert(command.args.end(), args.begin(), args.end());
    // Both command builders set LUMENFOLD_USER to the account name written into the fixture.
    command.extra_env = {{"LUMENFOLD_USER", kTestAccount}};
    return command;
}

process::Command joined_command(pid_t pid, const std::string& program, std::vector<std::string> args) {
    process::Command command;
    command.program = "/usr/bin/nsenter";
    // The target's root and working folder too: entering its mount namespace alone would leave a
    // chroot that the target runs in.
    command.args = {"--target", std::to_string(pid), "--net", "--mount", "--root", "--wd", "--", program};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.extra_env = {{"LUMENFOLD_USER", kTestAccount}};
    return command;
}

Result<void> add_lan_link(pid_t pid) {
    // Creates a veth pair, gives each end an address in the same /24 and brings both ends up. The
    // link must exist before addresses can be added to it, which fixes the order.
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", "lf-host", "type", "veth", "peer", "name", "lf-tablet"},
        {"addr", "add", std::string(kLanHostAddress) + "/24", "dev", "lf-host"},
        {"addr", "add", std::string(kLanTabletAddress) + "/24", "dev", "lf-tablet"},
        {"link", "set", "lf-host", "up"},
        {"link", "set", "lf-tablet", "up"},
    };
    for (const auto& step : steps) {
        // Only the namespace's own links change; /sbin/ip is the real one, as for loopback above.
        auto command = joined_command(pid, "/sbin/ip", step);
        command.timeout = std::chrono::seconds(10);
        auto finished = process::run(command);
        if (!finished) return std::unexpected(finished.error());
        // The error names the first two words of the failing step, for example "ip link add: ...".
        if (!finished->success()) return fail("ip " + step.front() + " " + step[1] + ": " + finished->stderr_text());
    }
    return {};
}

Result<void> enter_network_namespace_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    const int entered = ::setns(fd, CLONE_NEWNET);
    // errno is saved before close, because close may overwrite it.
    const int saved = errno;
    ::close(fd);
    if (entered != 0) return fail("setns " + path + ": " + std::strerror(saved));
    return {};
}

void inside_network_of(pid_t pid, const std::function<void()>& work) {
    // A thread of its own is used so that setns moves only that thread, leaving the caller's
    // thread in its own namespace. Capturing work by reference holds because join waits for the
    // thread.
    std::thread thread([&] {
        auto entered = enter_network_namespace_of(pid);
        if (!entered) {
            // ADD_FAILURE records a non-fatal failure and lets the test continue; work is then
            // skipped.
            ADD_FAILURE() << entered.error().message;
            return;
        }
        work();
    });
    thread.join();
}

}  // namespace lumenfold::testing
