/*
 * Simulates time: now_ advances only inside sleep_for, which runs the actions registered by at in
 * time order up to the target moment.
 */
#include "tests/support/manual_clock.h"

#include <algorithm>

namespace lumenfold::testing {

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep_for(duration how_long) {
    // A negative sleep counts as zero, so time never moves backward.
    if (how_long < duration::zero()) how_long = duration::zero();
    std::unique_lock lock(mutex_);
    const time_point target = now_ + how_long;
    while (true) {
        auto next = std::min_element(scheduled_.begin(), scheduled_.end(),
                                     [](const Scheduled& a, const Scheduled& b) { return a.when < b.when; });
        if (next == scheduled_.end() || next->when > target) break;
        // max stops now_ from moving back when an action was scheduled before the current time;
        // such an action runs at once.
        now_ = std::max(now_, next->when);
        auto action = std::move(next->action);
        scheduled_.erase(next);
        // The lock is released while the action runs, so the action may itself call now, at or
        // sleep_for. The earliest entry is searched afresh on each pass because an action may add
        // new ones.
        lock.unlock();
        action();
        lock.lock();
    }
    now_ = std::max(now_, target);
}

void ManualClock::at(duration offset, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    scheduled_.push_back({start_ + offset, std::move(action)});
}

Clock::duration ManualClock::elapsed() const { return now() - start_; }

}  // namespace lumenfold::testing
