/*
 * Runs a poll loop on its own thread from construction until stop() is called or the descriptor
 * fails, calling dispatch on each readable wake-up and on_exit exactly once when the loop ends.
 */
#include "daemon/evdi_manager/event_worker.h"

#include <poll.h>

#include <cerrno>

namespace lumenfold::evdi_manager {

EventWorker::EventWorker(int fd, std::function<void()> dispatch, std::function<void()> on_exit,
                         std::chrono::milliseconds poll_interval)
    : fd_(fd), dispatch_(std::move(dispatch)), on_exit_(std::move(on_exit)), poll_interval_(poll_interval) {
    // Started in the body, after every member is initialised, because run() reads all of them at
    // once.
    thread_ = std::thread([this] { run(); });
}

EventWorker::~EventWorker() { stop(); }

void EventWorker::stop() {
    stop_requested_.store(true);
    if (thread_.joinable()) thread_.join();
}

void EventWorker::run() {
    while (!stop_requested_.load()) {
        pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(poll_interval_.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        if (entry.revents & POLLIN) dispatch_();
        // Dispatch runs first, so data that arrived together with a hang-up is still handed to
        // libevdi.
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    if (on_exit_) on_exit_();
}

}  // namespace lumenfold::evdi_manager
