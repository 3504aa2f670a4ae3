#include "common/process/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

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

// In the child: wire one standard stream, or exit with the errno reported through `report`.
void child_redirect(Stream mode, int target, int pipe_write_end, int null_fd, int file_fd) {
    if (mode == Stream::file && file_fd >= 0) ::dup2(file_fd, target);
    else if (mode == Stream::capture && pipe_write_end >= 0) ::dup2(pipe_write_end, target);
    else if (mode != Stream::inherit) ::dup2(null_fd, target);
}

struct Started {
    pid_t pid;
    Fd stdin_write, stdout_read, stderr_read;
};

Result<Started> start(const Command& command, bool capture, bool new_session) {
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
    const Stream out_mode = child_mode(command.stdout_mode);
    const Stream err_mode = child_mode(command.stderr_mode);

    const pid_t pid = ::fork();
    if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (new_session) ::setsid();
        if (want_stdin) ::dup2(in.read_end.fd, STDIN_FILENO);
        else ::dup2(null_fd.fd, STDIN_FILENO);
        child_redirect(out_mode, STDOUT_FILENO, out.write_end.fd, null_fd.fd, file_fd.fd);
        child_redirect(err_mode, STDERR_FILENO, err.write_end.fd, null_fd.fd, file_fd.fd);
        close_inherited_descriptors_at_exec();
        if (command.run_as && !child_take_account(*command.run_as)) {
            const int code = errno;
            (void)!::write(exec_report->write_end.fd, &code, sizeof code);
            ::_exit(127);
        }
        if (command.working_dir && ::chdir(command.working_dir->c_str()) != 0) {
            const int code = errno;
            (void)!::write(exec_report->write_end.fd, &code, sizeof code);
            ::_exit(127);
        }
        ::execve(image->path.c_str(), image->argv.data(), image->envp.data());
        const int code = errno;
        (void)!::write(exec_report->write_end.fd, &code, sizeof code);
        ::_exit(127);
    }
    exec_report->write_end.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_report->read_end.fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return fail(command.program + ": " + std::strerror(child_errno));
    }
    return Started{pid, std::move(in.write_end), std::move(out.read_end), std::move(err.read_end)};
}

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
    auto started = start(command, true, false);
    if (!started) return std::unexpected(started.error());

    Finished finished;
    std::string_view pending_input = command.stdin_data ? std::string_view(*command.stdin_data) : std::string_view();
    if (pending_input.empty()) started->stdin_write.reset();
    const auto deadline = command.timeout ? std::optional(std::chrono::steady_clock::now() + *command.timeout) : std::nullopt;

    // Read both outputs (and feed the input) together, so a child that fills one pipe never blocks.
    while (started->stdout_read.fd >= 0 || started->stderr_read.fd >= 0 || started->stdin_write.fd >= 0) {
        pollfd fds[3];
        Fd* owners[3];
        std::string* sinks[3];
        nfds_t count = 0;
        for (auto [fd, sink] : {std::pair{&started->stdout_read, &finished.stdout_bytes}, {&started->stderr_read, &finished.stderr_bytes}}) {
            if (fd->fd < 0) continue;
            fds[count] = {fd->fd, POLLIN, 0};
            owners[count] = fd;
            sinks[count++] = sink;
        }
        if (started->stdin_write.fd >= 0) {
            fds[count] = {started->stdin_write.fd, POLLOUT, 0};
            owners[count] = &started->stdin_write;
            sinks[count++] = nullptr;
        }
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                ::kill(started->pid, SIGKILL);
                finished.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (sinks[i] == nullptr) {
                const ssize_t written = ::write(owners[i]->fd, pending_input.data(), pending_input.size());
                if (written > 0) pending_input.remove_prefix(static_cast<std::size_t>(written));
                if (written < 0 && errno != EINTR && errno != EAGAIN) pending_input = {};
                if (pending_input.empty()) owners[i]->reset();
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(owners[i]->fd, buffer, sizeof buffer);
            if (got > 0) sinks[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) owners[i]->reset();
        }
    }
    int status = 0;
    while (::waitpid(started->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) finished.term_signal = WTERMSIG(status);
    return finished;
}

Result<pid_t> spawn(const Command& command) {
    auto started = start(command, false, false);
    if (!started) return std::unexpected(started.error());
    if (command.stdin_data && !command.stdin_data->empty())
        (void)!::write(started->stdin_write.fd, command.stdin_data->data(), command.stdin_data->size());
    return started->pid;
}

}  // namespace lumenfold::process
