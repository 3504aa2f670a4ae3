#pragma once
// Blocking work (sysfs scans, adb runs, desktop tools, encoder set-up) kept off the runtime's
// worker threads.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumenfold::core {

inline constexpr int kBlockingPoolThreads = 4;

// The pool that runs awaited blocking jobs. It lives until the process ends: a job that is still
// running at exit is not waited for.
asio::thread_pool& blocking_pool();

// Runs `job` on the blocking pool and resumes the caller on its own executor with the result.
// The job always runs to its end.
template <typename Job, typename Value = std::invoke_result_t<Job&>>
    requires(!std::is_void_v<Value>)
asio::awaitable<Value> run_blocking(Job job) {
    auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<Value>)>(
        [](auto handler, Job work) {
            const auto caller = asio::get_associated_executor(handler);
            asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), caller]() mutable {
                std::optional<Value> result(work());
                asio::dispatch(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(job));
    co_return std::move(*value);
}

// Starts `job` on a thread of its own that nobody waits for (desktop reconfigurations that may
// take seconds and must finish even when the connection is gone).
void start_detached_job(std::function<void()> job);

}  // namespace lumenfold::core
