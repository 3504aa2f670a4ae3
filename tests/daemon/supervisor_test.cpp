// The supervision loop: a server that fails is started again after its pause, and a shutdown
// signal ends the loop also in the middle of a pause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <vector>

#include "daemon/core/shutdown_signals.h"
#include "daemon/core/supervisor.h"
#include "tests/support/log_capture.h"

namespace lumenfold::core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(Supervisor, AFailedServerIsRestartedAfterItsPauseAndSigtermEndsAPause) {
    asio::io_context context;
    ShutdownSignals signals(context.get_executor());
    ASSERT_TRUE(signals.listen_for_sigterm());
    signals.listen_for_ctrl_c();
    testing::LogCapture logs;

    int starts = 0;
    ServerFactory failing_server = [&starts]() -> asio::awaitable<void> {
        ++starts;
        throw std::runtime_error("Failed to bind TCP server to [::]:7654: Address already in use");
        co_return;
    };
    // The first two pauses end at once; during the third SIGTERM arrives, and the pause would
    // last an hour unless the signal ends it.
    std::vector<std::chrono::steady_clock::duration> pauses;
    PauseFor recorded_pause = [&pauses](std::chrono::steady_clock::duration how_long) -> asio::awaitable<void> {
        pauses.push_back(how_long);
        if (pauses.size() < 3) co_return;
        std::raise(SIGTERM);
        asio::steady_timer hour(co_await asio::this_coro::executor, 1h);
        asio::error_code cancelled;
        auto waiting = hour.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));  // named: GCC 12
        co_await std::move(waiting);
    };

    bool returned = false;
    asio::co_spawn(context, supervise_server(failing_server, signals, recorded_pause), [&returned](std::exception_ptr failure) {
        returned = !failure;
    });
    context.run_for(60s);  // bounded: without the signal the loop would pause for an hour

    EXPECT_TRUE(returned);
    EXPECT_EQ(starts, 3);
    EXPECT_THAT(pauses, ElementsAre(1s, 1s, 1s));
    EXPECT_EQ(logs.count_containing("WiFi server failed: Failed to bind TCP server to [::]:7654: Address already in use"), 3);
    EXPECT_EQ(logs.count_containing("WiFi server exited unexpectedly; restarting in 1 second"), 3);
    EXPECT_TRUE(logs.contains("SIGTERM received, shutting down..."));
}

}  // namespace
}  // namespace lumenfold::core
