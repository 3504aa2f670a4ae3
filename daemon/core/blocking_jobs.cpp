#include "daemon/core/blocking_jobs.h"

#include <thread>

namespace lumenfold::core {

asio::thread_pool& blocking_pool() {
    // Never destroyed: destroying a pool joins its threads, and a desktop tool may still run.
    static auto* pool = new asio::thread_pool(kBlockingPoolThreads);
    return *pool;
}

void start_detached_job(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace lumenfold::core
