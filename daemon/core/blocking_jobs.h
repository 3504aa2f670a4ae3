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

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.h"

namespace lumenfold::core {

inline constexpr int kBlockingPoolThreads = 4;

// The pool that runs awaited blocking jobs. It lives until the process ends: a job that is still
// running at exit is not waited for.
asio::thread_pool& blocking_pool();

// What a blocking job gives its caller: the job's own Result<T> as it is, any other value
// wrapped in a Result, so that a job that throws can be reported as an error.
template <typename Value>
struct BlockingOutcome {
    using type = Result<Value>;
};
template <typename T>
struct BlockingOutcome<Result<T>> {
    using type = Result<T>;
};
template <typename Value>
using BlockingOutcomeOf = typename BlockingOutcome<Value>::type;

// The text of the exception being handled (inside a catch block).
std::string describe_current_exception();

// Runs `job` on the blocking pool and resumes the caller on its own executor with the result.
// The job always runs to its end. An exception escaping the job (std::bad_alloc, a library's
// own throw) becomes an error value: it never reaches the pool's thread, which would end the
// process.
template <typename Job, typename Value = std::invoke_result_t<Job&>>
    requires(!std::is_void_v<Value>)
asio::awaitable<BlockingOutcomeOf<Value>> run_blocking(Job job) {
    using Outcome = BlockingOutcomeOf<Value>;
    auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<Outcome>)>(
        [](auto handler, Job work) {
            const auto caller = asio::get_associated_executor(handler);
            asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), caller]() mutable {
                std::optional<Outcome> result;
                try {
                    result.emplace(work());
                } catch (...) {
                    result.emplace(fail("blocking job failed: " + describe_current_exception()));
                }
                asio::dispatch(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(job));
    co_return std::move(*outcome);
}

// Starts `job` on a thread of its own that nobody waits for (desktop reconfigurations that may
// take seconds and must finish even when the connection is gone). An exception escaping the job
// is logged; it does not end the process.
void start_detached_job(std::function<void()> job);

}  // namespace lumenfold::core
