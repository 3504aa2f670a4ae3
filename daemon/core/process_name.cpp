#include "daemon/core/process_name.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace lumenfold::core {

void run_under_own_name(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return;
    if (std::filesystem::path(argv[0]).filename() == kDaemonProgramName) return;
    std::vector<char*> renamed(argv, argv + argc);
    renamed[0] = const_cast<char*>(kDaemonProgramName);
    renamed.push_back(nullptr);
    // /proc/self/exe is this very file, whatever link or name led to it.
    ::execv("/proc/self/exe", renamed.data());
}

}  // namespace lumenfold::core
