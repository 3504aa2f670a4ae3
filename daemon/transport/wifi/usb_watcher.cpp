#include "daemon/transport/wifi/usb_watcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon/core/blocking_jobs.h"

namespace lumenfold::transport::wifi {

UsbWatcher::UsbWatcher(const asio::any_io_executor& executor, std::function<bool()> is_usb_available,
                       std::chrono::milliseconds interval) {
    auto watch = [](std::shared_ptr<Flags> flags, std::function<bool()> check, std::chrono::milliseconds pause) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!flags->stop_requested.load()) {
            const bool found = co_await core::run_blocking(check);
            if (flags->stop_requested.load()) co_return;
            if (found) {
                flags->usb_seen.store(true);
                co_return;
            }
            timer.expires_after(pause);
            co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
    };
    asio::co_spawn(executor, watch(flags_, std::move(is_usb_available), interval), asio::detached);
}

UsbWatcher::~UsbWatcher() { flags_->stop_requested.store(true); }

}  // namespace lumenfold::transport::wifi
