#pragma once
// What the capture loop asks of the desktop side: which backend runs, and the output-layer work
// it starts (display setup, priming, the GNOME safety delay, the first-frame image). The shipped
// daemon uses real_desktop_link(); tests record the calls instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace lumenfold::evdi_manager {

struct DesktopLink {
    // True when the desktop is GNOME/Mutter (decided once per session, after buffer registration).
    std::function<bool()> is_gnome;
    // Starts the detached display setup thread (waits for the output, then configures it).
    std::function<void(std::uint32_t width, std::uint32_t height)> start_display_setup;
    // prime_output_after_buffer_registration.
    std::function<void(std::uint32_t width, std::uint32_t height)> prime_output;
    // Starts the detached GNOME safety-delay thread.
    std::function<void(std::uint32_t width, std::uint32_t height)> start_gnome_safety_delay;
    // The capture loop returned: the next session must apply the initial GNOME layout again.
    std::function<void()> capture_ended;
    // The desktop switched the output off (the user's choice, or the desktop's): the output work
    // still running must not switch it on again.
    std::function<void()> output_switched_off;
    // write_first_frame_debug_ppm.
    std::function<void(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                       std::size_t rgb_nonzero_samples)>
        write_first_frame;
};

DesktopLink real_desktop_link();

}  // namespace lumenfold::evdi_manager
