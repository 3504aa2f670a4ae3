// The daemon's bindings of UinputDevice: the kernel and the desktop user's session.
#include "common/geometry/display_queries.h"
#include "common/session/user_context.h"
#include "daemon/uinput/uinput_device.h"

namespace lumenfold::uinput {

// The lambdas query the desktop and the user's session each time they are called, not once here.
UinputEnvironment daemon_uinput_environment() {
    // One kernel port per process, built on the first call and shared by every environment
    // returned.
    static const std::shared_ptr<UinputPort> kernel = kernel_uinput_port();
    return {.port = kernel,
            .primary_logical_resolution = [] { return geometry::get_primary_display_logical_resolution(); },
            .user_home = [] { return session::resolve_user_context().home; },
            .clock = &real_clock()};
}

// The daemon's overload: the same creation, bound to the kernel and the desktop session.
Result<UinputDevice> UinputDevice::create(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                          std::uint32_t max_height) {
    return create(width, height, max_width, max_height, daemon_uinput_environment());
}

}  // namespace lumenfold::uinput
