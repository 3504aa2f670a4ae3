#pragma once
// Blocking work (sysfs scans, adb runs, desktop tools) kept off the runtime's worker threads.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <utility>

namespace lumenfold::core {

// The pool that runs awaited blocking jobs. It lives until the process ends: a job that is still
// running at exit is not waited for.
asio::thread_pool& blocking_pool();

// Runs `job` on the blocking pool and resumes the caller with its result. A cancelled caller
// stops waiting; the job itself runs to its end.
template <typename Job>
auto run_blocking(Job job) -> asio::awaitable<decltype(job())> {
    co_return co_await asio::co_spawn(
        blocking_pool(), [job = std::move(job)]() mutable -> asio::awaitable<decltype(job())> { co_return job(); },
        asio::use_awaitable);
}

// Starts `job` on a thread of its own that nobody waits for (desktop reconfigurations that may
// take seconds and must finish even when the connection is gone).
void start_detached_job(std::function<void()> job);

}  // namespace lumenfold::core
