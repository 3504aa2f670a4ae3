#pragma once
// The desktop user and that user's graphical session environment, read from the process table
// and the runtime directory, with a 60-second process-wide cache. Also the desktop family and the
// display backend that the output layer drives.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"

namespace lumenfold::session {

enum class DisplayBackend { Niri, Wlroots, X11, GnomeMutter, KdeKwin, WaylandGeneric, Unknown };
// "niri", "wlroots", "x11", "gnome-mutter", "kde-kwin", "wayland-generic", "unknown" (log names).
std::string_view display_backend_name(DisplayBackend backend);

enum class DesktopFamily { Gnome, Kde, Wlroots, Cosmic, Unknown };
// "gnome", "plasma", "wlroots", "cosmic", "unknown" (as reported to the client).
std::string_view desktop_family_name(DesktopFamily family);

struct UserContext {
    std::string username;
    std::filesystem::path home;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string runtime_dir;   // "/run/user/<uid>", whether or not it exists
    std::string session_type;  // "x11", "wayland", "unknown" or the session's own value
    std::string wayland_display = "wayland-0";
    std::optional<std::string> current_desktop;
    std::optional<std::string> desktop_session;
    std::optional<std::string> dbus_session_bus_address;
    std::optional<std::string> display;
    std::optional<std::string> xauthority;
    std::optional<std::string> niri_socket;  // full path of a socket that accepted a connection

    bool operator==(const UserContext&) const = default;
};

// One password database entry.
struct Account {
    std::string name;
    std::filesystem::path home;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The password database behind a seam: the shipped programs use getpwnam_r/getpwuid_r; in-process
// tests hand in fixture accounts (for example one with a temporary home).
struct AccountDatabase {
    std::function<std::optional<Account>(const std::string& name)> by_name;
    std::function<std::optional<Account>(std::uint32_t uid)> by_uid;

    static AccountDatabase system();
    static AccountDatabase fixed(std::vector<Account> accounts);
};

// The desktop user's service manager's environment (`systemctl --user show-environment`, run as
// that user), where desktops publish their session's variables; nothing when it does not answer.
std::optional<std::map<std::string, std::string>> read_manager_environment(const UserContext& user);

// Where the machine's facts are read from. Defaults are the real locations.
struct SessionSources {
    std::filesystem::path proc_dir = "/proc";
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path run_user_dir = "/run/user";  // runtime_dir = run_user_dir / uid
    AccountDatabase accounts = AccountDatabase::system();
    // The process's own real uid and gid (used when no candidate name resolves).
    std::function<std::uint32_t()> real_uid = [] { return static_cast<std::uint32_t>(::getuid()); };
    std::function<std::uint32_t()> real_gid = [] { return static_cast<std::uint32_t>(::getgid()); };
    // Asked when no program of the session has an environment this process may read; only the
    // daemon, which may be a user service, sets it (the shell runs in the session).
    std::function<std::optional<std::map<std::string, std::string>>(const UserContext& user)> manager_environment;
};

// Computes a fresh context (no cache): candidate name from LUMENFOLD_USER, SUDO_USER, USER,
// LOGNAME (first set, non-empty and not "root"), password database, the session environment of
// the user's compositor or, when no program of the session has an environment this process may
// read (a user service on systemd 254 and later: the session's programs hold an ambient
// capability the service lacks), the user's service manager's environment when it names a
// desktop or a display, then the detect_* fall-backs.
UserContext compute_user_context(const SessionSources& sources);

// A context cache with a 60-second lifetime. The lock is held only to read or store.
class UserContextCache {
public:
    explicit UserContextCache(SessionSources sources = {}, Clock& clock = real_clock());
    UserContext get();
    // Drops the cached context and, when given, switches to other sources (tests).
    void reset(std::optional<SessionSources> sources = std::nullopt);

private:
    std::mutex mutex_;
    SessionSources sources_;
    Clock* clock_;
    std::optional<std::pair<UserContext, Clock::time_point>> cached_;
};

// CACHED_USER_CONTEXT: the process-wide cache behind resolve_user_context().
UserContextCache& cached_user_context();

// The desktop user's context; never fails.
UserContext resolve_user_context();

// The environment of the user's running compositor (highest process id among the known
// compositor names owned by `uid` whose environment can be read); when no compositor's can
// (kwin_wayland's is readable by root only), that of the user's newest process that names a
// desktop and a display; or nothing.
std::optional<std::map<std::string, std::string>> get_active_session_env(std::uint32_t uid,
                                                                        const std::filesystem::path& proc_dir = "/proc");

// Process-environment and file-system probes (each moves on to its next source on any failure).
std::string detect_session_type();
std::optional<std::string> detect_display();
std::string detect_wayland_display(const std::filesystem::path& runtime_dir);
std::optional<std::string> detect_xauthority(const std::filesystem::path& home);
std::optional<std::string> detect_dbus_session_bus_address(std::uint32_t uid,
                                                          const std::filesystem::path& run_user_dir = "/run/user");
std::optional<std::string> detect_niri_socket(const std::filesystem::path& runtime_dir);
std::string detect_os_id(const std::filesystem::path& os_release = "/etc/os-release");

// Both trimmed and lower-cased, joined with ':' when both are non-empty.
std::string desktop_hint_lower(const std::optional<std::string>& current_desktop,
                               const std::optional<std::string>& desktop_session);
DesktopFamily detect_desktop_family_from_hint(std::string_view hint);

DesktopFamily detect_desktop_family(const UserContext& context);
DesktopFamily detect_desktop_family();
// May run kscreen-doctor or wlr-randr in the user's session to decide.
DisplayBackend detect_display_backend(const UserContext& context);
DisplayBackend detect_display_backend();

// True when a Unix stream connection to `path` succeeds (the connection is closed at once).
bool unix_socket_accepts(const std::filesystem::path& path);

}  // namespace lumenfold::session
