/*
 * Provides the process-wide production Clock: a RealClock backed by the steady clock and real
 * thread sleeps, created on first use.
 */
#include "common/time/clock.h"

#include <thread>

namespace lumenfold {
namespace {

class RealClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration how_long) override { std::this_thread::sleep_for(how_long); }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

}  // namespace lumenfold
