/*
 * Starts a program behind a shell that appends its standard output and standard error to a file,
 * then lets a test poll that file, signal the program and collect its exit status. Only wait_exit
 * sets exit_status_, after waitpid has reaped the process. Once it is set, signal and the
 * destructor leave the pid alone, because a reaped pid can be given to another process. Otherwise
 * the destructor kills and reaps the program, so no test leaves it running.
 */
#include "tests/support/background_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

Result<std::unique_ptr<BackgroundProcess>> BackgroundProcess::start(const process::Command& command,
                                                                   const std::filesystem::path& output_file) {
    // The wrapper appends with >>, so emptying the file first keeps output from an earlier run out
    // of the counts.
    write_file(output_file, "");
    // The runner discards the output of spawned programs, so a shell redirects it and then
    // replaces itself with the program: the pid stays the program's own.
    process::Command wrapped = command;
    wrapped.program = "/bin/sh";
    // Example: program "lumenfoldd" with args {"--foreground"} becomes /bin/sh -c script sh
    // <output_file> lumenfoldd --foreground. "sh" fills $0, the file is $1, and after shift "$@"
    // is the program with its arguments, which exec runs in the shell's place.
    wrapped.args = {"-c", "out=$1; shift; exec \"$@\" >>\"$out\" 2>&1", "sh", output_file.string(), command.program};
    wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
    auto pid = process::spawn(wrapped);
    if (!pid) return std::unexpected(pid.error());
    return std::unique_ptr<BackgroundProcess>(new BackgroundProcess(*pid, output_file));
}

BackgroundProcess::~BackgroundProcess() {
    // A set status means the pid was already reaped by wait_exit and must not be killed or waited
    // for again.
    if (exit_status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string BackgroundProcess::output() const { return read_file(output_file_); }

int BackgroundProcess::count_in_output(const std::string& fragment) const {
    const std::string text = output();
    int count = 0;
    // Each search resumes after the end of the previous match, so overlapping occurrences count
    // once: "aa" in "aaa" gives 1.
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) ++count;
    return count;
}

bool BackgroundProcess::wait_for_output(const std::string& fragment, std::chrono::milliseconds timeout, int times) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is read again on every 20 ms poll; with a timeout of 0 the output is still
    // checked once.
    while (count_in_output(fragment) < times) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void BackgroundProcess::signal(int number) const {
    if (!exit_status_) ::kill(pid_, number);
}

std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A normal exit gives its code; a process killed by SIGKILL (9) gives 128 + 9 = 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // If waitpid fails, the loop ends as it does on a time-out, and exit_status_ stays empty,
        // so nullopt is returned.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_status_;
}

}  // namespace lumenfold::testing
