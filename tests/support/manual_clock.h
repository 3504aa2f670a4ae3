#pragma once
// A Clock whose time moves only when someone sleeps on it, so schedules of seconds run in
// microseconds. Actions scheduled at a moment run (on the sleeping thread) when time passes it.
#include <functional>
#include <mutex>
#include <vector>

#include "common/time/clock.h"

namespace lumenfold::testing {

class ManualClock final : public Clock {
public:
    time_point now() const override;
    // Moves time forward by `how_long`, running the actions that fall inside, in time order.
    void sleep_for(duration how_long) override;

    // Runs `action` when time reaches start + `offset`.
    void at(duration offset, std::function<void()> action);
    // Time passed since the clock was made.
    duration elapsed() const;
    time_point start() const { return start_; }

private:
    struct Scheduled {
        time_point when;
        std::function<void()> action;
    };

    const time_point start_{std::chrono::hours(1000)};
    mutable std::mutex mutex_;
    time_point now_{start_};
    std::vector<Scheduled> scheduled_;
};

}  // namespace lumenfold::testing
