#include "daemon/uinput/touch_debug_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace lumenfold::uinput {

bool touch_debug_enabled() { return std::getenv(kTouchDebugVariable) != nullptr; }

void append_touch_debug_line(const std::filesystem::path& home, std::string_view line) {
    const std::filesystem::path directory = home / ".config" / "lumenfold";
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    // The daemon may run as root inside the user's home: never follow a planted symlink.
    const int fd = ::open((directory / "touch_debug.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t written = ::write(fd, left.data(), left.size());
        if (written <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

}  // namespace lumenfold::uinput
