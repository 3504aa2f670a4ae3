/*
 * Runs a background thread that polls waitpid without blocking, every 500 ms, for each registered
 * pid, and drops those that have ended. watch() and reap_now() share the list under one mutex, so
 * commands can register pids while the thread reaps.
 */
#include "cli/shell/reaper.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

namespace lumenfold::cli {

// thread_ is the last member, so it starts only after the clock, mutex and list are initialized.
BackgroundReaper::BackgroundReaper(Clock& clock) : clock_(clock), thread_([this] { loop(); }) {}

BackgroundReaper::~BackgroundReaper() {
    // The loop sees the flag within one 50 ms step, and join then waits for the loop to end.
    stopping_ = true;
    thread_.join();
}

void BackgroundReaper::watch(pid_t pid) {
    std::lock_guard lock(mutex_);
    watched_.push_back(pid);
}

std::size_t BackgroundReaper::reap_now() {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [](pid_t pid) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the pid is not, or is no longer, a child of this process. It is dropped as
        // well, so it is not polled forever.
        return got == pid || (got < 0 && errno == ECHILD);
    });
    return watched_.size();
}

void BackgroundReaper::loop() {
    using namespace std::chrono_literals;
    while (!stopping_) {
        reap_now();
        // Short steps keep the destructor quick; the reaping rhythm stays at 500 ms.
        for (int step = 0; step < 10 && !stopping_; ++step) clock_.sleep_for(50ms);
    }
}

}  // namespace lumenfold::cli
