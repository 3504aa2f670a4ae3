#pragma once
// Collects processes the shell started without waiting for them (the detached daemon start), so
// they do not stay behind as zombies while the shell runs.
//
// Only registered process ids are reaped: a reaper waiting for any child would steal the exit
// status of the tools that the process runner is waiting for at the same moment.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/time/clock.h"

namespace lumenfold::cli {

class BackgroundReaper {
public:
    explicit BackgroundReaper(Clock& clock = real_clock());
    ~BackgroundReaper();
    BackgroundReaper(const BackgroundReaper&) = delete;
    BackgroundReaper& operator=(const BackgroundReaper&) = delete;

    void watch(pid_t pid);
    // Reaps every watched process that has ended; returns how many are still watched.
    std::size_t reap_now();

private:
    void loop();

    Clock& clock_;
    std::mutex mutex_;
    std::vector<pid_t> watched_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace lumenfold::cli
