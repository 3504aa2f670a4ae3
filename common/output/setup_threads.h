#pragma once
// The bodies of the detached threads the capture loop starts for output configuration, and
// the functions that start them.
#include <cstdint>
#include <functional>

namespace lumenfold::output {

struct OutputEnv;

// Waits (through `device_detected`, which reports whether the compositor saw "DVI-I-1") and
// then configures the output; on GNOME a missing device also starts the deferred activation.
void run_display_setup(const OutputEnv& env, std::uint32_t width, std::uint32_t height,
                       const std::function<bool()>& device_detected);
void start_display_setup_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height,
                                std::function<bool()> device_detected);

// GNOME: 2 seconds after the first frame, the first real layout change of the session.
void run_gnome_safety_delay(const OutputEnv& env, std::uint32_t width, std::uint32_t height);
void start_gnome_safety_delay_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

void start_ensure_active_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

}  // namespace lumenfold::output
