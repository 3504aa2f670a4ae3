#pragma once
// Fixtures shared by the session tests: a process environment with no session variables, a fixture
// /proc tree and listening Unix sockets.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

// Unsets every variable the context reads, so the machine running the tests cannot leak in.
class CleanSessionEnv {
public:
    CleanSessionEnv() {
        for (const char* name : {"LUMENFOLD_USER", "SUDO_USER", "USER", "LOGNAME", "XDG_SESSION_TYPE", "DISPLAY",
                                 "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "NIRI_SOCKET", "XDG_RUNTIME_DIR"})
            vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// One process directory of a fixture /proc: comm and NUL-separated environ.
inline void add_process(const std::filesystem::path& proc, int pid, const std::string& comm,
                        const std::vector<std::string>& environ_entries) {
    const auto dir = proc / std::to_string(pid);
    std::string environ_bytes;
    for (const auto& entry : environ_entries) environ_bytes += entry + '\0';
    write_file(dir / "comm", comm + "\n");
    write_file(dir / "environ", environ_bytes);
}

// A Unix stream socket listening at `path` until destroyed.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen at " + path.string());
    }
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// A socket file whose listener has gone (what a crashed compositor leaves behind).
inline void make_stale_socket(const std::filesystem::path& path) { ListeningSocket gone(path); }

}  // namespace lumenfold::testing
