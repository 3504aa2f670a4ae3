#include "daemon/core/periodic.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

#include "common/log/log.h"
#include "daemon/core/blocking_jobs.h"

namespace lumenfold::core {

asio::awaitable<void> pause(std::chrono::steady_clock::duration how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> repeat_blocking_every(std::chrono::steady_clock::duration interval, std::function<void()> tick) {
    // Shared with the running job, which may outlive this loop when the runtime shuts down.
    auto shared_tick = std::make_shared<std::function<void()>>(std::move(tick));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;  // the runtime is shutting down
        auto job = [shared_tick] {
            (*shared_tick)();
            return true;
        };
        auto running = run_blocking(std::move(job));  // named: GCC 12 destroys co_await temporaries twice
        if (auto ran = co_await std::move(running); !ran) log::daemon().warn("Periodic job failed: {}", ran.error().message);
    }
}

}  // namespace lumenfold::core
