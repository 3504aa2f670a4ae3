#pragma once
// Runs a shipped binary as the programs under test see a real machine, without touching it:
// private mount and network namespaces (only loopback, so port 7654 is always free), and a
// password database in which the test account LUMENFOLD_USER names has a temporary home.
#include <filesystem>
#include <string>
#include <vector>

#include "common/process/process.h"

namespace lumenfold::testing {

inline constexpr const char* kTestAccount = "lumenfold-test";

// `scratch` receives the passwd fixture. The account has this process's uid and gid.
process::Command isolated_command(const std::filesystem::path& home, const std::filesystem::path& scratch,
                                  const std::string& program, std::vector<std::string> args);

}  // namespace lumenfold::testing
