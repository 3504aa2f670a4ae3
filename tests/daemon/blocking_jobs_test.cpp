// Blocking jobs: the caller gets the job's value back on its own executor, and a job that throws
// gives an error value instead of ending the process.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "daemon/core/blocking_jobs.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"

namespace lumenfold::core {
namespace {

using namespace std::chrono_literals;

// Runs `job` through run_blocking from a coroutine on `strand`; also tells whether the caller
// resumed on its strand.
template <typename Job>
auto run_on(asio::strand<asio::io_context::executor_type>& strand, Job job) {
    auto task = [&strand, job]() mutable -> asio::awaitable<std::pair<BlockingOutcomeOf<std::invoke_result_t<Job&>>, bool>> {
        auto running = run_blocking(std::move(job));
        auto outcome = co_await std::move(running);
        co_return std::pair(std::move(outcome), strand.running_in_this_thread());
    };
    return asio::co_spawn(strand, task(), asio::use_future).get();
}

class BlockingJobs : public ::testing::Test {
protected:
    testing::IoThread io_;
    asio::strand<asio::io_context::executor_type> strand_ = io_.strand();
};

TEST_F(BlockingJobs, ValueOfTheJobReachesTheCallerOnItsExecutor) {
    auto [outcome, on_strand] = run_on(strand_, [] { return std::optional<std::string>("192.168.1.20"); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::optional<std::string>("192.168.1.20"));
    EXPECT_TRUE(on_strand);

    // A job that already answers with a Result keeps its own error.
    auto [failed, failed_on_strand] = run_on(strand_, []() -> Result<int> { return fail("no route"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no route");
    EXPECT_TRUE(failed_on_strand);
}

TEST_F(BlockingJobs, ThrowingJobGivesAnErrorValue) {
    auto [out_of_memory, on_strand] = run_on(strand_, []() -> int { throw std::bad_alloc(); });
    ASSERT_FALSE(out_of_memory.has_value());
    EXPECT_NE(out_of_memory.error().message.find("std::bad_alloc"), std::string::npos) << out_of_memory.error().message;
    EXPECT_TRUE(on_strand);

    auto [library_error, unused] = run_on(strand_, []() -> Result<int> { throw std::runtime_error("tool vanished"); });
    ASSERT_FALSE(library_error.has_value());
    EXPECT_EQ(library_error.error().message, "blocking job failed: tool vanished");

    // The pool's threads are still there for the next job.
    auto [after, after_on_strand] = run_on(strand_, [] { return 7; });
    EXPECT_EQ(after.value_or(0), 7);
}

TEST(DetachedJobs, ThrowingJobIsLoggedAndTheProcessCarriesOn) {
    testing::LogCapture logs;
    start_detached_job([] { throw std::runtime_error("display tool crashed"); });
    EXPECT_TRUE(testing::eventually([&] { return logs.contains("Background job failed: display tool crashed"); }));
}

}  // namespace
}  // namespace lumenfold::core
