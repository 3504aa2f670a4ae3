#pragma once
// What every shell command works against: where it prints, the clock it waits on, and the
// machine paths it reads. The shipped program uses the real ones (real_shell_env); tests hand in
// fixture trees, a captured output and their own process id.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>

#include "common/status/encoder_status_file.h"
#include "common/time/clock.h"

namespace lumenfold::cli {

class BackgroundReaper;

struct ShellEnv {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
    Clock* clock = &real_clock();
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path sys_root = "/sys";
    std::filesystem::path run_user_root = "/run/user";
    std::filesystem::path encoder_status_file = status::kEncoderStatusFile;
    pid_t self_pid = 0;                 // the shell's own process, never taken for the daemon
    std::filesystem::path self_exe;     // the shell's executable (the daemon and the APK are found beside it)
    BackgroundReaper* reaper = nullptr; // collects processes started without waiting

    // Raised by a command that could not do what it was asked: a one-shot run then exits with 1.
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

    std::ostream& o() const { return *out; }
    void report_failure() const { failed->store(true); }
    void sleep(Clock::duration how_long) const { clock->sleep_for(how_long); }
};

// The running program's environment: standard output, the real clock, /proc, /sys, /run/user.
ShellEnv real_shell_env();

}  // namespace lumenfold::cli
