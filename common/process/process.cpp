#include "common/process/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "common/text/text.h"

extern char** environ;

namespace lumenfold::process {
namespace {

// A program we start gets standard input, output and error and nothing else: a client
// connection or the listening socket inherited by a long-running tool would outlive the daemon's
// own use of it. Runs in the forked child, so only system calls.
void close_inherited_descriptors_at_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last && fd < 65536; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd = std::exchange(other.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read_end, write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// argv/envp are built before fork so the child only calls async-signal-safe functions.
struct ExecImage {
    std::string path;
    std::vector<std::string> arg_storage, env_storage;
    std::vector<char*> argv, envp;
};

Result<ExecImage> prepare(const Command& command) {
    ExecImage image;
    if (command.program.find('/') != std::string::npos) {
        if (!is_executable_file(command.program)) return fail(command.program + ": No such file or directory");
        image.path = command.program;
    } else {
        auto found = find_on_path(command.program);
        if (!found) return fail(command.program + ": No such file or directory");
        image.path = *found;
    }
    image.arg_storage.push_back(command.program);
    image.arg_storage.insert(image.arg_storage.end(), command.args.begin(), command.args.end());

    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view pair(*entry);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        env[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    }
    for (const auto& name : command.removed_env) env.erase(name);
    for (const auto& [name, value] : command.extra_env) env[name] = value;
    for (const auto& [name, value] : env) image.env_storage.push_back(name + "=" + value);

    for (auto& arg : image.arg_storage) image.argv.push_back(arg.data());
    image.argv.push_back(nullptr);
    for (auto& pair : image.env_storage) image.envp.push_back(pair.data());
    image.envp.push_back(nullptr);
    return image;
}

void ignore_sigpipe_once() {
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// In the child: takes the account of `run_as`. Raw system calls: after a fork only
// async-signal-safe calls are allowed, and the C library's wrappers coordinate with other threads.
bool child_take_account(const Credentials& run_as) {
    return ::syscall(SYS_setgroups, run_as.groups.size(), run_as.groups.data()) == 0 &&
           ::syscall(SYS_setresgid, run_as.gid, run_as.gid, run_as.gid) == 0 &&
           ::syscall(SYS_setresuid, run_as.uid, run_as.uid, run_as.uid) == 0;
}

// In the child: wire one standard stream.
void child_redirect(Stream mode, int target, int pipe_write_end, int null_fd, int file_fd) {
    if (mode == Stream::file && file_fd >= 0) ::dup2(file_fd, target);
    else if (mode == Stream::capture && pipe_write_end >= 0) ::dup2(pipe_write_end, target);
    else if (mode != Stream::inherit) ::dup2(null_fd, target);
}

// Whether the child leads a process group of its own (run) or stays in ours (spawn).
enum class Group { own, inherited };

// The descriptors the forked child wires up before exec.
struct ChildWiring {
    int stdin_read = -1;
    int stdout_write = -1;
    int stderr_write = -1;
    int null_fd = -1;
    int file_fd = -1;
    int exec_report = -1;  // receives errno when the child cannot exec
    Stream out_mode = Stream::discard;
    Stream err_mode = Stream::discard;
};

// In the child: hands errno to the parent through `exec_report` and ends.
[[noreturn]] void report_and_exit(int exec_report) {
    const int code = errno;
    (void)!::write(exec_report, &code, sizeof code);
    ::_exit(127);
}

// Runs in the forked child, so only async-signal-safe calls; never returns.
[[noreturn]] void child_setup_and_exec(const Command& command, const ExecImage& image, const ChildWiring& wiring, Group group) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // 1. Process group: a time-out ends the child with everything it started.
    if (group == Group::own && ::setpgid(0, 0) != 0) report_and_exit(wiring.exec_report);
    // 2. The account it runs as, when asked: after its group is set, before it gets its streams
    //    and runs the program.
    if (command.run_as && !child_take_account(*command.run_as)) report_and_exit(wiring.exec_report);
    // 3. Standard streams, nothing else inherited.
    ::dup2(wiring.stdin_read >= 0 ? wiring.stdin_read : wiring.null_fd, STDIN_FILENO);
    child_redirect(wiring.out_mode, STDOUT_FILENO, wiring.stdout_write, wiring.null_fd, wiring.file_fd);
    child_redirect(wiring.err_mode, STDERR_FILENO, wiring.stderr_write, wiring.null_fd, wiring.file_fd);
    close_inherited_descriptors_at_exec();
    // 4. Working directory and the program.
    if (command.working_dir && ::chdir(command.working_dir->c_str()) != 0) report_and_exit(wiring.exec_report);
    ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
    report_and_exit(wiring.exec_report);
}

struct Started {
    pid_t pid;
    Fd stdin_write, stdout_read, stderr_read;
};

Result<Started> start(const Command& command, bool capture, Group group) {
    ignore_sigpipe_once();
    auto image = prepare(command);
    if (!image) return std::unexpected(image.error());

    const bool want_stdin = command.stdin_data.has_value();
    const bool want_out = capture && command.stdout_mode == Stream::capture;
    const bool want_err = capture && command.stderr_mode == Stream::capture;
    Pipe in, out, err;
    for (auto [wanted, pipe] : {std::pair{want_stdin, &in}, {want_out, &out}, {want_err, &err}}) {
        if (!wanted) continue;
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        *pipe = std::move(*made);
    }
    auto exec_report = make_pipe();  // carries the child's errno when exec fails
    if (!exec_report) return std::unexpected(exec_report.error());
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Fd file_fd;
    if (command.stdout_mode == Stream::file || command.stderr_mode == Stream::file) {
        if (!command.output_file) return fail(command.program + ": no output file given");
        file_fd = Fd(::open(command.output_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (file_fd.fd < 0) return fail(*command.output_file + ": " + std::strerror(errno));
    }

    auto child_mode = [capture](Stream mode) {
        if (capture || mode == Stream::inherit || mode == Stream::file) return mode;
        return Stream::discard;
    };
    const ChildWiring wiring{.stdin_read = in.read_end.fd,
                             .stdout_write = out.write_end.fd,
                             .stderr_write = err.write_end.fd,
                             .null_fd = null_fd.fd,
                             .file_fd = file_fd.fd,
                             .exec_report = exec_report->write_end.fd,
                             .out_mode = child_mode(command.stdout_mode),
                             .err_mode = child_mode(command.stderr_mode)};

    const pid_t pid = ::fork();
    if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) child_setup_and_exec(command, *image, wiring, group);
    exec_report->write_end.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_report->read_end.fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(command.program + ": " + std::strerror(child_errno));
    }
    return Started{pid, std::move(in.write_end), std::move(out.read_end), std::move(err.read_end)};
}

void set_non_blocking(const Fd& fd) {
    if (fd.fd >= 0) ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_NONBLOCK);
}

// A descriptor that becomes readable when the child ends, where the kernel offers one.
Fd open_exit_notice(pid_t pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

// Without an exit notice the runner looks at the child this often.
constexpr std::chrono::milliseconds kExitCheckInterval{50};
// After the kill on time-out, how long the runner waits to collect the child before leaving that
// to a thread of its own (a child stuck in the kernel cannot die at once).
constexpr std::chrono::milliseconds kReapAfterKill{1000};

// Far more output than any tool this program runs prints; what a stream writes beyond it is read
// and dropped, so a runaway child cannot fill this process's memory.
constexpr std::size_t kMaxCapturedBytes = std::size_t{16} << 20;

// Reads what is available on `fd` into `sink`, up to kMaxCapturedBytes (the rest is drained and
// dropped); closes `fd` at its end.
void read_available(Fd& fd, std::string& sink) {
    char buffer[65536];
    while (fd.fd >= 0) {
        const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
        if (got > 0) {
            const auto room = kMaxCapturedBytes - sink.size();
            sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        fd.reset();  // end of file or a read error
    }
}

// The running child of run(): its outputs, its input and its end.
class RunningChild {
public:
    RunningChild(Started started, const Command& command)
        : started_(std::move(started)), exit_notice_(open_exit_notice(started_.pid)) {
        if (command.stdin_data) pending_input_ = *command.stdin_data;
        if (pending_input_.empty()) started_.stdin_write.reset();
        for (const Fd* fd : {&started_.stdin_write, &started_.stdout_read, &started_.stderr_read}) set_non_blocking(*fd);
    }

    // Feeds the input and collects the outputs until the child has ended or `deadline` passed.
    // True when the child ended.
    bool serve_until(std::chrono::steady_clock::time_point deadline, Finished& finished) {
        while (!reaped_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[4];
            Fd* owners[4];
            nfds_t count = 0;
            const auto watch = [&](Fd& fd, short events) {
                if (fd.fd < 0) return;
                fds[count] = {fd.fd, events, 0};
                owners[count++] = &fd;
            };
            watch(started_.stdout_read, POLLIN);
            watch(started_.stderr_read, POLLIN);
            watch(started_.stdin_write, POLLOUT);
            watch(exit_notice_, POLLIN);
            auto wait = left;
            if (exit_notice_.fd < 0) wait = std::min(wait, kExitCheckInterval);
            const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR) return false;
            for (nfds_t i = 0; ready > 0 && i < count; ++i) {
                if (fds[i].revents == 0) continue;
                if (owners[i] == &started_.stdin_write) feed_input();
                else if (owners[i] == &started_.stdout_read) read_available(started_.stdout_read, finished.stdout_bytes);
                else if (owners[i] == &started_.stderr_read) read_available(started_.stderr_read, finished.stderr_bytes);
            }
            try_reap(finished);
        }
        return true;
    }

    // Kills the child's whole process group and collects the child when it can.
    void kill_group(Finished& finished) {
        ::kill(-started_.pid, SIGKILL);
        if (serve_until(std::chrono::steady_clock::now() + kReapAfterKill, finished)) return;
        std::thread([pid = started_.pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    // What the outputs still hold once the child is gone; a program it left behind may keep
    // the pipes open, so nothing more is waited for.
    void collect_rest(Finished& finished) {
        read_available(started_.stdout_read, finished.stdout_bytes);
        read_available(started_.stderr_read, finished.stderr_bytes);
    }

private:
    void feed_input() {
        const ssize_t written = ::write(started_.stdin_write.fd, pending_input_.data(), pending_input_.size());
        if (written > 0) pending_input_.remove_prefix(static_cast<std::size_t>(written));
        if (written < 0 && errno != EINTR && errno != EAGAIN) pending_input_ = {};
        if (pending_input_.empty()) started_.stdin_write.reset();
    }

    void try_reap(Finished& finished) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(started_.pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && errno == ECHILD) reaped_ = true;  // collected elsewhere: nothing left to wait for
        if (got != started_.pid) return;
        reaped_ = true;
        if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) finished.term_signal = WTERMSIG(status);
    }

    Started started_;
    Fd exit_notice_;
    std::string_view pending_input_;
    bool reaped_ = false;
};

}  // namespace

std::string Finished::stdout_text() const { return text::decode_lenient(stdout_bytes); }
std::string Finished::stderr_text() const { return text::decode_lenient(stderr_bytes); }

std::optional<std::string> find_on_path(const std::string& program) {
    if (program.empty()) return std::nullopt;
    const char* path_env = std::getenv("PATH");
    std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = path.find(':');
        std::string dir(path.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string describe(const Command& command) {
    std::string line = command.program;
    for (const auto& arg : command.args) line += " " + arg;
    return line;
}

Result<Finished> run(const Command& command) {
    auto started = start(command, true, Group::own);
    if (!started) return std::unexpected(started.error());
    Finished finished;
    RunningChild child(std::move(*started), command);
    if (!child.serve_until(std::chrono::steady_clock::now() + command.timeout, finished)) {
        finished.timed_out = true;
        child.kill_group(finished);
    }
    child.collect_rest(finished);
    return finished;
}

Result<pid_t> spawn(const Command& command) {
    auto started = start(command, false, Group::inherited);
    if (!started) return std::unexpected(started.error());
    if (command.stdin_data && !command.stdin_data->empty())
        (void)!::write(started->stdin_write.fd, command.stdin_data->data(), command.stdin_data->size());
    return started->pid;
}

}  // namespace lumenfold::process
