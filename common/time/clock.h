#pragma once
// Every wait and retry schedule goes through a Clock, so tests can run a schedule without
// spending the real seconds. The shipped programs use real_clock().
#include <chrono>

namespace lumenfold {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(duration how_long) = 0;
};

// The steady clock and a real sleep; safe to share between threads.
Clock& real_clock();

}  // namespace lumenfold
