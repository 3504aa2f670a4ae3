/*
 * Works out which account is the desktop user and gathers that user's graphical session settings.
 * compute_user_context picks the account from environment names and the account database. It then
 * fills each session field from the compositor's environment, the user manager's environment or a
 * detect_* probe, in that order. UserContextCache keeps one result for about a minute behind a
 * mutex, and its process-wide instance feeds resolve_user_context, which the desktop-family and
 * display-backend checks use when called without a context.
 */
#include "common/session/user_context.h"

#include <cstdlib>

#include "common/log/log.h"
#include "common/process/process.h"
#include "common/session/backend_cache.h"
#include "common/session/process_env.h"
#include "common/session/run_as_user.h"
#include "common/text/text.h"

namespace lumenfold::session {
namespace {

// Returns the first of the four variables that is set, non-empty and not "root": with
// SUDO_USER=alice and USER=root it gives alice. It gives nothing when every one is unset, empty or
// root, which sends the caller to the real uid.
std::optional<std::string> candidate_user_name() {
    for (const char* name : {"LUMENFOLD_USER", "SUDO_USER", "USER", "LOGNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value != '\0' && std::string_view(value) != "root") return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

UserContext compute_user_context(const SessionSources& sources) {
    UserContext context;
    std::optional<Account> account;
    // A candidate name that the account database does not know counts the same as no candidate at
    // all.
    if (const auto candidate = candidate_user_name()) account = sources.accounts.by_name(*candidate);
    if (account) {
        context.username = account->name;
        context.home = account->home;
        context.uid = account->uid;
        context.gid = account->gid;
    } else {
        // These defaults stand only if the real uid has no account entry; uid and gid still come
        // from the process, so such a process is reported as "root" with its own uid.
        context.username = "root";
        context.home = "/root";
        context.uid = sources.real_uid();
        context.gid = sources.real_gid();
        if (const auto own = sources.accounts.by_uid(context.uid)) {
            context.username = own->name;
            context.home = own->home;
            context.gid = own->gid;
        }
    }
    // Built whether or not the directory exists; uid 1000 with the default root gives
    // /run/user/1000.
    context.runtime_dir = (sources.run_user_dir / std::to_string(context.uid)).string();

    auto session_env = get_active_session_env(context.uid, sources.proc_dir);
    log::daemon().info("active_env for uid {}: is_some={}", context.uid, session_env.has_value());
    // The manager's environment is asked only when no session process was readable and the hook is
    // set. It is kept only if it names a desktop or a display, so a manager with nothing published
    // does not displace the probes.
    if (!session_env && sources.manager_environment) {
        session_env = sources.manager_environment(context);
        const auto names_a_session = [](const std::map<std::string, std::string>& env) {
            return env.contains("XDG_CURRENT_DESKTOP") || env.contains("WAYLAND_DISPLAY") || env.contains("DISPLAY");
        };
        if (session_env && !names_a_session(*session_env)) session_env.reset();
        if (session_env) log::daemon().info("Session environment for uid {} from the user's service manager", context.uid);
    }
    // An absent environment and an absent name both give nothing, which lets the fall-back on the
    // following line run.
    const auto from_session = [&](const char* name) -> std::optional<std::string> {
        if (!session_env) return std::nullopt;
        const auto it = session_env->find(name);
        if (it == session_env->end()) return std::nullopt;
        return it->second;
    };

    // value_or evaluates its argument first, so detect_session_type runs even when the session
    // supplies a type. Session values are used as they are, without trimming.
    context.session_type = from_session("XDG_SESSION_TYPE").value_or(detect_session_type());
    context.current_desktop = from_session("XDG_CURRENT_DESKTOP");
    if (!context.current_desktop) context.current_desktop = own_env_trimmed("XDG_CURRENT_DESKTOP");
    context.desktop_session = from_session("DESKTOP_SESSION");
    if (!context.desktop_session) context.desktop_session = own_env_trimmed("DESKTOP_SESSION");
    context.dbus_session_bus_address = from_session("DBUS_SESSION_BUS_ADDRESS");
    if (!context.dbus_session_bus_address)
        context.dbus_session_bus_address = detect_dbus_session_bus_address(context.uid, sources.run_user_dir);
    context.display = from_session("DISPLAY");
    if (!context.display) context.display = detect_display();
    context.xauthority = from_session("XAUTHORITY");
    if (!context.xauthority) context.xauthority = detect_xauthority(context.home);
    // A WAYLAND_DISPLAY from the session wins even when empty; only its absence makes the runtime
    // directory be probed.
    if (auto wayland = from_session("WAYLAND_DISPLAY"))
        context.wayland_display = *wayland;
    else
        context.wayland_display = detect_wayland_display(context.runtime_dir);
    context.niri_socket = from_session("NIRI_SOCKET");
    if (!context.niri_socket) context.niri_socket = detect_niri_socket(context.runtime_dir);
    return context;
}

UserContextCache::UserContextCache(SessionSources sources, Clock& clock) : sources_(std::move(sources)), clock_(&clock) {}

// Serves the cached context while its age, truncated to whole seconds, is at most 59: a context
// stored at t=0 is served until t=59.999 and recomputed from t=60.
UserContext UserContextCache::get() {
    SessionSources sources;
    {
        std::lock_guard lock(mutex_);
        if (cached_) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - cached_->second);
            if (age.count() <= 59) return cached_->first;
        }
        // The sources are copied under the lock so that a concurrent reset cannot change them
        // during the long computation.
        sources = sources_;
    }
    // Computed without the lock: two stale callers may both compute; the later store wins.
    UserContext context = compute_user_context(sources);
    std::lock_guard lock(mutex_);
    // Stamped with the time of storing, not the time the computation began.
    cached_.emplace(context, clock_->now());
    return context;
}

void UserContextCache::reset(std::optional<SessionSources> sources) {
    std::lock_guard lock(mutex_);
    cached_.reset();
    if (sources) sources_ = std::move(*sources);
}

UserContextCache& cached_user_context() {
    // A function-local static: it is built once with default sources and the real clock, even when
    // first calls race.
    static UserContextCache cache;
    return cache;
}

UserContext resolve_user_context() { return cached_user_context().get(); }

DesktopFamily detect_desktop_family(const UserContext& context) {
    // An X11 session with a display gives Unknown before any desktop name is read, and a niri
    // socket means the wlroots family whatever the desktop name says.
    if (context.session_type == "x11" && context.display) return DesktopFamily::Unknown;
    if (context.niri_socket) return DesktopFamily::Wlroots;
    return detect_desktop_family_from_hint(desktop_hint_lower(context.current_desktop, context.desktop_session));
}

DesktopFamily detect_desktop_family() { return detect_desktop_family(resolve_user_context()); }

DisplayBackend detect_display_backend(const UserContext& context) {
    // Checked in order: X11 with a display, then a niri socket, then no sign of Wayland at all (a
    // blank WAYLAND_DISPLAY and a session type other than "wayland"), which gives Unknown.
    if (context.session_type == "x11" && context.display) return DisplayBackend::X11;
    if (context.niri_socket) return DisplayBackend::Niri;
    if (text::trim(context.wayland_display).empty() && context.session_type != "wayland") return DisplayBackend::Unknown;
    switch (detect_desktop_family_from_hint(desktop_hint_lower(context.current_desktop, context.desktop_session))) {
        case DesktopFamily::Gnome: return DisplayBackend::GnomeMutter;
        case DesktopFamily::Kde: {
            // kscreen-doctor -o runs only so that a failure is logged; KdeKwin is returned
            // whatever the outcome.
            auto command = command_as_user(context, "kscreen-doctor");
            command.args = {"-o"};
            const auto finished = process::run(command);
            if (!finished || !finished->success())
                log::daemon().warn("kscreen-doctor failed to run, but keeping KdeKwin backend for input mapping");
            return DisplayBackend::KdeKwin;
        }
        case DesktopFamily::Wlroots: return DisplayBackend::Wlroots;
        case DesktopFamily::Cosmic: return DisplayBackend::WaylandGeneric;
        case DesktopFamily::Unknown: break;
    }
    // wlr-randr fails where the compositor has no wlroots output manager; it succeeds with
    // nothing to list where the compositor has no output yet (sway whose only GPU is the EVDI
    // card, before the virtual monitor is connected).
    const auto finished = process::run(command_as_user(context, "wlr-randr"));
    if (finished && finished->success()) return DisplayBackend::Wlroots;
    return DisplayBackend::WaylandGeneric;
}

DisplayBackend detect_display_backend() { return cached_display_backend().get(); }

}  // namespace lumenfold::session
