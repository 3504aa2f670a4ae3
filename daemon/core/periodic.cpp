#include "daemon/core/periodic.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumenfold::core {

asio::awaitable<void> pause(std::chrono::steady_clock::duration how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> repeat_every(std::chrono::steady_clock::duration interval, std::function<void()> tick) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;  // the runtime is shutting down
        tick();
    }
}

}  // namespace lumenfold::core
