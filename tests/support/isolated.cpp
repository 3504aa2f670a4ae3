#include "tests/support/isolated.h"

#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

process::Command isolated_command(const std::filesystem::path& home, const std::filesystem::path& scratch,
                                  const std::string& program, std::vector<std::string> args) {
    const auto passwd = scratch / "passwd";
    write_file(passwd, read_file("/etc/passwd") + kTestAccount + ":x:" + std::to_string(::getuid()) + ":" +
                           std::to_string(::getgid()) + "::" + home.string() + ":/bin/sh\n");
    process::Command command;
    command.program = "/usr/bin/unshare";
    command.args = {"--mount", "--net", "--", "/bin/sh", "-c",
                    "/bin/mount --bind \"$0\" /etc/passwd && /sbin/ip link set lo up && exec \"$@\"", passwd.string(), program};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.extra_env = {{"LUMENFOLD_USER", kTestAccount}};
    return command;
}

}  // namespace lumenfold::testing
