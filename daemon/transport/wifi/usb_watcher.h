#pragma once
// While a client streams over Wi-Fi, looks for a phone plugged in by USB every 500 ms, so the
// server can hand the stream over to the faster link.
#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace lumenfold::transport::wifi {

class UsbWatcher {
public:
    // Starts watching on `executor`; `is_usb_available` runs on the blocking workers.
    UsbWatcher(const asio::any_io_executor& executor, std::function<bool()> is_usb_available, std::chrono::milliseconds interval);
    // Stops the watch; a check that is running finishes in the background.
    ~UsbWatcher();
    UsbWatcher(const UsbWatcher&) = delete;
    UsbWatcher& operator=(const UsbWatcher&) = delete;

    bool usb_seen() const { return flags_->usb_seen.load(); }

private:
    struct Flags {
        std::atomic<bool> stop_requested{false};
        std::atomic<bool> usb_seen{false};
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

}  // namespace lumenfold::transport::wifi
