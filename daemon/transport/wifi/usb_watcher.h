#pragma once
// While a client streams over Wi-Fi, looks for a phone plugged in by USB every 500 ms, so the
// server can hand the stream over to the faster link.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lumenfold::transport::wifi {

class UsbWatcher {
public:
    // Starts watching on a thread of its own (each check may start adb and wait for it).
    UsbWatcher(std::function<bool()> is_usb_available, std::chrono::milliseconds interval);
    // Stops the watch without waiting: a check that is running finishes in the background.
    ~UsbWatcher();
    UsbWatcher(const UsbWatcher&) = delete;
    UsbWatcher& operator=(const UsbWatcher&) = delete;

    bool usb_seen() const { return state_->usb_seen.load(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable stop_requested_signal;
        bool stop_requested = false;
        std::atomic<bool> usb_seen{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumenfold::transport::wifi
