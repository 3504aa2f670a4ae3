#pragma once
// The thread that waits on libevdi's event descriptor and lets libevdi dispatch what is ready.
// It wakes at least every poll interval to notice a stop request, and ends by itself when the
// descriptor reports an error or hang-up.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace lumenfold::evdi_manager {

class EventWorker {
public:
    // `dispatch` runs on the worker thread whenever `fd` is readable; `on_exit` runs there once,
    // last, whichever way the worker ends.
    EventWorker(int fd, std::function<void()> dispatch, std::function<void()> on_exit,
                std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100));
    ~EventWorker();
    EventWorker(const EventWorker&) = delete;
    EventWorker& operator=(const EventWorker&) = delete;

    // Asks the worker to end and waits for it (at most about one poll interval plus a dispatch).
    void stop();

private:
    void run();

    int fd_;
    std::function<void()> dispatch_;
    std::function<void()> on_exit_;
    std::chrono::milliseconds poll_interval_;
    std::atomic<bool> stop_requested_{false};
    std::thread thread_;
};

}  // namespace lumenfold::evdi_manager
