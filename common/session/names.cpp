/*
 * Maps the display backend and desktop family enums to fixed lowercase names for logs and text,
 * naming the Kde family "plasma". A value that matches none of the listed enumerators falls out of
 * the switch to "unknown".
 */
#include "common/session/user_context.h"

namespace lumenfold::session {

std::string_view display_backend_name(DisplayBackend backend) {
    switch (backend) {
        case DisplayBackend::Niri: return "niri";
        case DisplayBackend::Wlroots: return "wlroots";
        case DisplayBackend::X11: return "x11";
        case DisplayBackend::GnomeMutter: return "gnome-mutter";
        case DisplayBackend::KdeKwin: return "kde-kwin";
        case DisplayBackend::WaylandGeneric: return "wayland-generic";
        case DisplayBackend::Unknown: return "unknown";
    }
    // Reached only for a value that matches no case, such as an integer cast to the enum.
    return "unknown";
}

std::string_view desktop_family_name(DesktopFamily family) {
    switch (family) {
        case DesktopFamily::Gnome: return "gnome";
        case DesktopFamily::Kde: return "plasma";
        case DesktopFamily::Wlroots: return "wlroots";
        case DesktopFamily::Cosmic: return "cosmic";
        case DesktopFamily::Unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace lumenfold::session
