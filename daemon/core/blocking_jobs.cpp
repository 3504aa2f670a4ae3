#include "daemon/core/blocking_jobs.h"

#include <stdexcept>
#include <thread>

#include "common/log/log.h"

namespace lumenfold::core {

asio::thread_pool& blocking_pool() {
    // Never destroyed: destroying a pool joins its threads, and a desktop tool may still run.
    static auto* pool = new asio::thread_pool(kBlockingPoolThreads);
    return *pool;
}

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

void start_detached_job(std::function<void()> job) {
    std::thread([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            log::daemon().error("Background job failed: {}", describe_current_exception());
        }
    }).detach();
}

}  // namespace lumenfold::core
