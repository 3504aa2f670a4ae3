#include "tests/support/blocking_pool.h"

#include <asio/post.hpp>

#include <latch>

#include "daemon/core/blocking_jobs.h"

namespace lumenfold::testing {

void wait_for_blocking_pool_idle() {
    // One job per pool thread, each waiting until all have started: when they all run at once,
    // every earlier job has ended.
    std::latch all_running(core::kBlockingPoolThreads);
    std::latch all_done(core::kBlockingPoolThreads);
    for (int i = 0; i < core::kBlockingPoolThreads; ++i)
        asio::post(core::blocking_pool(), [&] {
            all_running.arrive_and_wait();
            all_done.count_down();
        });
    all_done.wait();
}

}  // namespace lumenfold::testing
