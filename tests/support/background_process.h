#pragma once
// A program under test that runs beside the test (the daemon binary): its output goes to a file
// the test can watch, it can be signalled, and it is killed and reaped when the test ends.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::testing {

class BackgroundProcess {
public:
    // Standard output and standard error of `command` both go to `output_file`.
    static Result<std::unique_ptr<BackgroundProcess>> start(const process::Command& command, const std::filesystem::path& output_file);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const;
    int count_in_output(const std::string& fragment) const;
    // Polls the output until `fragment` occurs `times` times; false after `timeout`.
    bool wait_for_output(const std::string& fragment, std::chrono::milliseconds timeout, int times = 1) const;

    void signal(int number) const;
    // The exit status once the process has ended (128 + signal when a signal ended it), or
    // nullopt when it still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    BackgroundProcess(pid_t pid, std::filesystem::path output_file) : pid_(pid), output_file_(std::move(output_file)) {}

    pid_t pid_;
    std::filesystem::path output_file_;
    std::optional<int> exit_status_;
};

}  // namespace lumenfold::testing
