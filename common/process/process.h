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

// How long run() lets a program work unless the caller asks for longer (downloads, installs).
inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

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
    // run() kills the child, and everything it started in its process group, when it runs longer.
    std::chrono::milliseconds timeout = kDefaultTimeout;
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

// Runs the command to its end, at most for its time-out. The child leads a process group of its
// own; on time-out the whole group is killed and `timed_out` is set. Waiting ends when the child
// has ended, even when a program it left behind still holds its output pipes. A program that
// cannot be started is an error value; a program that starts and fails is a Finished with its
// exit code.
Result<Finished> run(const Command& command);

// Starts the command and returns at once with its process id; nothing is captured (capture
// modes behave like discard) and no time-out applies. The child stays in this process's group.
// The caller reaps it (or lets a reaper do so).
Result<pid_t> spawn(const Command& command);

// The full path that `program` resolves to on this process's PATH, if any.
std::optional<std::string> find_on_path(const std::string& program);

// Program and arguments as one readable line, for logs.
std::string describe(const Command& command);

}  // namespace lumenfold::process
