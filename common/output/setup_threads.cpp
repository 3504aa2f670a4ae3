/*
 * Holds the bodies of the detached threads that configure the virtual output, plus the helpers
 * that start them through env.start_thread. Each starter copies env, width and height into its
 * lambda, so the thread keeps its own copies after the caller returns. run_display_setup always
 * ends in setup_display_output, whether or not the device was seen. run_gnome_safety_delay waits
 * two seconds and sets the GNOME initial-configuration flag before running the same setup.
 */
#include "common/output/setup_threads.h"

#include "common/log/log.h"
#include "common/output/ensure_active.h"
#include "common/output/gnome_backend.h"
#include "common/output/output_env.h"
#include "common/output/output_state.h"
#include "common/output/setup_display_output.h"

namespace lumenfold::output {

void run_display_setup(const OutputEnv& env, std::uint32_t width, std::uint32_t height,
                       const std::function<bool()>& device_detected) {
    // A missing device does not stop setup. On GNOME it also schedules a later activation retry
    // before the immediate attempt below.
    if (!device_detected()) {
        log::daemon().warn("Compositor did not detect DVI-I-1 virtual display device within 500ms.");
        if (env.display_backend() == DisplayBackend::GnomeMutter) schedule_gnome_output_activation_retry(env, width, height);
    }
    setup_display_output(env, width, height);
}

void start_display_setup_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height,
                                std::function<bool()> device_detected) {
    env.start_thread("", [env, width, height, detected = std::move(device_detected)] {
        run_display_setup(env, width, height, detected);
    });
}

void run_gnome_safety_delay(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    log::daemon().info("Waiting 2 seconds before applying GNOME layout configuration to avoid deadlocks...");
    env.sleep_ms(2000);
    log::daemon().info("Safety delay complete. Applying initial GNOME display configuration...");
    // The flag is set before setup_display_output runs, not after it finishes.
    GNOME_INITIAL_CONFIG_APPLIED.store(true);
    setup_display_output(env, width, height);
}

void start_gnome_safety_delay_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    env.start_thread("", [env, width, height] { run_gnome_safety_delay(env, width, height); });
}

void start_ensure_active_thread(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    env.start_thread("", [env, width, height] { ensure_display_output_active(env, width, height); });
}

}  // namespace lumenfold::output
