/*
 * Polls a USB check on a detached thread until it reports a device or the watcher is destroyed.
 * The thread and the watcher share only the reference-counted State, whose usb_seen flag publishes
 * the result. The destructor sets stop_requested under the mutex and wakes the wait.
 */
#include "daemon/transport/wifi/usb_watcher.h"

#include <thread>

namespace lumenfold::transport::wifi {

UsbWatcher::UsbWatcher(std::function<bool()> is_usb_available, std::chrono::milliseconds interval) {
    // The thread owns what it uses, so it may outlive the watcher.
    std::thread([state = state_, check = std::move(is_usb_available), interval] {
        while (true) {
            {
                std::lock_guard lock(state->mutex);
                if (state->stop_requested) return;
            }
            const bool found = check();
            std::unique_lock lock(state->mutex);
            // Checked again after the check, which runs unlocked and may take long, so a device
            // found after destruction is not recorded.
            if (state->stop_requested) return;
            if (found) {
                state->usb_seen.store(true);
                return;
            }
            // The predicate guards against spurious wakeups; the wait returns true only when a
            // stop was requested.
            if (state->stop_requested_signal.wait_for(lock, interval, [&] { return state->stop_requested; })) return;
        }
    }).detach();
}

UsbWatcher::~UsbWatcher() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_requested = true;
    }
    state_->stop_requested_signal.notify_all();
}

}  // namespace lumenfold::transport::wifi
