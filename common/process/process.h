#pragma once
// The one process runner of the project: programs are started directly with an argument list,
// never through a shell.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/files/file_account.h"
#include "common/result.h"

namespace lumenfold::process {

enum class Stream {
    capture,  // collected into Finished
    inherit,  // shared with this process (a progress display on the terminal)
    discard,  // /dev/null
    file,     // appended to Command::output_file (created with mode 0666 before the umask)
};

// The account a child runs as: its groups, gid and uid are set in the child between fork and
// exec (setgroups, setresgid, setresuid), so the groups are resolved before the fork.
using Credentials = files::FileAccount;

struct Command {
    std::string program;  // looked up on PATH unless it contains a '/'
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;  // set on top of the inherited environment
    std::vector<std::string> removed_env;                        // taken out of the inherited environment
    std::optional<std::string> working_dir;
    std::optional<std::string> stdin_data;  // written to the child's standard input, then closed
    Stream stdout_mode = Stream::capture;
    Stream stderr_mode = Stream::capture;
    std::optional<std::chrono::milliseconds> timeout;  // the child is killed when it runs longer
    std::optional<std::string> output_file;            // target of the Stream::file modes
    std::optional<Credentials> run_as;                 // unset: the child keeps this process's account
};

struct Finished {
    int exit_code = -1;   // -1 when the child ended by a signal
    int term_signal = 0;  // the signal that ended it, or 0
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;

    bool success() const { return exit_code == 0; }
    // Leniently decoded output (invalid UTF-8 replaced), as every caller parses or logs it.
    std::string stdout_text() const;
    std::string stderr_text() const;
};

// Runs the command to its end. A program that cannot be started is an error value; a program
// that starts and fails is a Finished with its exit code.
Result<Finished> run(const Command& command);

// Starts the command and returns at once with its process id; nothing is captured (capture
// modes behave like discard). The caller reaps it (or lets a reaper do so).
Result<pid_t> spawn(const Command& command);

// The full path that `program` resolves to on this process's PATH, if any.
std::optional<std::string> find_on_path(const std::string& program);

// Program and arguments as one readable line, for logs.
std::string describe(const Command& command);

}  // namespace lumenfold::process
