// Probes of the process environment, the file system and the user's service manager; each moves
// on to its next source on any failure and none of them logs.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/files/read_file.h"
#include "common/process/process.h"
#include "common/session/run_as_user.h"
#include "common/session/process_env.h"
#include "common/session/session_text.h"
#include "common/session/user_context.h"
#include "common/text/text.h"

namespace lumenfold::session {
namespace {

namespace fs = std::filesystem;

// Process names read from /proc/<pid>/comm that count as a compositor or window manager. Matching
// is exact after trimming, so case and any suffix matter.
constexpr std::array kCompositorNames = {
    "i3",     "niri",    "kwin",    "sway",     "cage",        "river",        "labwc",
    "xfwm4",  "bspwm",   "marco",   "weston",   "mutter",      "wayfire",      "openbox",
    "awesome", "kwin_x11", "hyprland", "metacity", "gnome-shell", "kwin_wayland", "gnome-flashback",
};

// Other processes of the user looked at for the session's variables, newest first.
constexpr std::size_t kMaxSessionMemberReads = 256;

bool is_compositor_name(std::string_view name) {
    return std::find(kCompositorNames.begin(), kCompositorNames.end(), name) != kCompositorNames.end();
}

// Accepts only a non-empty name made entirely of digits, so /proc entries such as "self" are
// skipped. from_chars still rejects a digit string too large for 64 bits.
std::optional<std::uint64_t> parse_pid(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return pid;
}


}  // namespace

// The path must be shorter than sun_path so the zero-initialised address keeps a terminating NUL.
// An empty or too long path gives false before any socket is created.
bool unix_socket_accepts(const fs::path& path) {
    const std::string& native = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.empty() || native.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, native.data(), native.size());
    // Non-blocking, so a compositor with a full backlog cannot stall the probe.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // errno is read only when connect failed and before close, so close cannot overwrite it. Any
    // error other than EAGAIN, such as a socket file nobody listens on, counts as not accepting.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // EAGAIN: a live listener whose backlog is full right now.
    const bool accepted = result == 0 || errno == EAGAIN;
    ::close(fd);
    return accepted;
}

// Collects every numeric /proc entry owned by `uid` whose comm can be read, marks the compositors,
// then reads environ files in sorted order. A listing error stops the scan but keeps the
// candidates found so far; failing to open proc_dir gives nothing.
std::optional<std::map<std::string, std::string>> get_active_session_env(std::uint32_t uid, const fs::path& proc_dir) {
    std::error_code ec;
    fs::directory_iterator it(proc_dir, ec);
    if (ec) return std::nullopt;
    struct Candidate {
        std::uint64_t pid;
        fs::path dir;
        bool compositor;
    };
    std::vector<Candidate> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto pid = parse_pid(it->path().filename().native());
        if (!pid) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        const auto comm = files::read_whole_file(it->path() / "comm");
        if (!comm) continue;
        candidates.push_back({*pid, it->path(), is_compositor_name(text::trim(*comm))});
    }
    // The newest compositor first, then the newest other processes.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Compositors sort before all other processes, and within each group a higher pid comes
        // first as the newer one. For example, sway 100, bash 200 and kwin 150 are ordered 150,
        // 100, 200.
        return a.compositor != b.compositor ? a.compositor : a.pid > b.pid;
    });
    std::size_t others_read = 0;
    for (const auto& candidate : candidates) {
        // Only non-compositor candidates count toward the limit, so every compositor is tried and
        // at most 256 other environ files are read. The break comes on the 257th.
        if (!candidate.compositor && ++others_read > kMaxSessionMemberReads) break;
        const auto environ_bytes = files::read_whole_file(candidate.dir / "environ");
        if (!environ_bytes) continue;
        auto env = parse_environ(*environ_bytes);
        // The first readable compositor environ is returned as it is, even if it lacks the session
        // variables; an unreadable one is skipped.
        if (candidate.compositor) return env;
        // A compositor with capabilities (kwin_wayland) has an environment only root may read;
        // the programs of its session carry the same variables.
        if (env.contains("XDG_CURRENT_DESKTOP") && (env.contains("WAYLAND_DISPLAY") || env.contains("DISPLAY"))) return env;
    }
    // Nothing is returned when no compositor environ could be read and no other process carried
    // both the desktop and a display variable.
    return std::nullopt;
}

// Points systemctl at the user's runtime dir and its "bus" socket rather than at this process's
// own values. A failed start or a nonzero exit gives nothing; otherwise the parsed output, which
// may be an empty map.
std::optional<std::map<std::string, std::string>> read_manager_environment(const UserContext& user) {
    process::Command command{.program = "systemctl",
                             .args = {"--user", "show-environment"},
                             .extra_env = {{"XDG_RUNTIME_DIR", user.runtime_dir},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.runtime_dir + "/bus"}}};
    // Root asks as the user (root's own manager knows nothing of the desktop).
    command.run_as = child_credentials(user);
    const auto finished = process::run(command);
    if (!finished || !finished->success()) return std::nullopt;
    return parse_manager_environment(finished->stdout_text());
}

std::optional<std::string> detect_display() { return own_env_trimmed("DISPLAY"); }

// Order of preference: XDG_SESSION_TYPE lowercased, then a set DISPLAY meaning "x11" even when
// WAYLAND_DISPLAY is also set, then "wayland".
std::string detect_session_type() {
    if (auto type = own_env_trimmed("XDG_SESSION_TYPE")) return text::to_lower(*type);
    if (detect_display()) return "x11";
    if (own_env_trimmed("WAYLAND_DISPLAY")) return "wayland";
    return "unknown";
}

// The own WAYLAND_DISPLAY is kept only if its socket under runtime_dir accepts a connection.
// Otherwise the lexically smallest live "wayland-*" socket is used, skipping ".lock" files and the
// bare "wayland-". With wayland-1 and wayland-10 alive, "wayland-1" wins; with none, "wayland-0"
// is returned unchecked.
std::string detect_wayland_display(const fs::path& runtime_dir) {
    if (auto name = own_env_trimmed("WAYLAND_DISPLAY"); name && unix_socket_accepts(runtime_dir / *name)) return *name;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(runtime_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.starts_with("wayland-") && !name.ends_with(".lock") && unix_socket_accepts(it->path()))
            names.push_back(name);
    }
    if (names.empty()) return "wayland-0";
    return *std::min_element(names.begin(), names.end());
}

// An XAUTHORITY taken from the environment is returned without checking that the file exists; only
// the home fallback is checked.
std::optional<std::string> detect_xauthority(const fs::path& home) {
    if (auto path = own_env_trimmed("XAUTHORITY")) return path;
    const auto candidate = home / ".Xauthority";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
    return std::nullopt;
}

// The fallback is run_user_dir/<uid>/bus, so uid 1000 gives "unix:path=" followed by
// run_user_dir/1000/bus. The file must exist, but whether anything listens on it is not tested.
std::optional<std::string> detect_dbus_session_bus_address(std::uint32_t uid, const fs::path& run_user_dir) {
    if (auto address = own_env_trimmed("DBUS_SESSION_BUS_ADDRESS")) return address;
    const auto bus = run_user_dir / std::to_string(uid) / "bus";
    std::error_code ec;
    if (fs::exists(bus, ec)) return "unix:path=" + bus.string();
    return std::nullopt;
}

// Works like detect_wayland_display, but it returns full paths, and nothing when no live
// "niri*.sock" is found. With several live sockets, the smallest path string wins.
std::optional<std::string> detect_niri_socket(const fs::path& runtime_dir) {
    if (auto path = own_env_trimmed("NIRI_SOCKET"); path && unix_socket_accepts(*path)) return path;
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::directory_iterator it(runtime_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.starts_with("niri") && name.ends_with(".sock") && unix_socket_accepts(it->path()))
            paths.push_back(it->path().string());
    }
    if (paths.empty()) return std::nullopt;
    return *std::min_element(paths.begin(), paths.end());
}

std::string detect_os_id(const fs::path& os_release) {
    const auto content = files::read_whole_file(os_release);
    if (!content) return "unknown";
    return os_release_id(*content);
}

// Joins both hints, trimmed and lowercased, as "desktop:session", or returns whichever one is
// non-empty. For example, "KDE" and "plasmawayland" give "kde:plasmawayland".
std::string desktop_hint_lower(const std::optional<std::string>& current_desktop,
                               const std::optional<std::string>& desktop_session) {
    const std::string desktop = text::to_lower(text::trim(current_desktop.value_or("")));
    const std::string session = text::to_lower(text::trim(desktop_session.value_or("")));
    if (session.empty()) return desktop;
    if (desktop.empty()) return session;
    return desktop + ":" + session;
}

// Substring tests run in a fixed order, and the first family that matches wins. "kubuntu" is
// caught as Kde before "ubuntu" is tried, and "kde:gnome" is Kde. niri, hyprland and the other
// listed compositors all count as Wlroots.
DesktopFamily detect_desktop_family_from_hint(std::string_view hint) {
    const std::string lower = text::to_lower(text::trim(hint));
    if (lower.empty()) return DesktopFamily::Unknown;
    const auto has_any = [&](std::initializer_list<std::string_view> needles) {
        return std::any_of(needles.begin(), needles.end(),
                           [&](std::string_view needle) { return lower.find(needle) != std::string::npos; });
    };
    if (has_any({"kde", "kubuntu", "plasma", "kwin"})) return DesktopFamily::Kde;
    if (has_any({"gnome", "ubuntu", "mutter"})) return DesktopFamily::Gnome;
    if (has_any({"niri", "hyprland", "sway", "wayfire", "river", "labwc", "cage"})) return DesktopFamily::Wlroots;
    if (has_any({"cosmic"})) return DesktopFamily::Cosmic;
    return DesktopFamily::Unknown;
}

}  // namespace lumenfold::session
