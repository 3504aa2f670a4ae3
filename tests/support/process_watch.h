#pragma once
// Following processes that fake tools start: their ids as the tools record them, and whether
// they are still alive.
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace lumenfold::testing {

// Process ids a fake tool wrote into `file`, one a line (none when the file is missing).
std::vector<pid_t> recorded_pids(const std::filesystem::path& file);

// Gone: no longer in the process table, or only its exit status is left for its parent.
bool process_gone(pid_t pid);

// Kills, by their id, the processes recorded in `file` that are still alive, when destroyed:
// what a test's fake tools left behind (never anything else on the machine).
class EndRecordedProcesses {
public:
    explicit EndRecordedProcesses(std::filesystem::path file) : file_(std::move(file)) {}
    ~EndRecordedProcesses();
    EndRecordedProcesses(const EndRecordedProcesses&) = delete;
    EndRecordedProcesses& operator=(const EndRecordedProcesses&) = delete;

private:
    std::filesystem::path file_;
};

}  // namespace lumenfold::testing
