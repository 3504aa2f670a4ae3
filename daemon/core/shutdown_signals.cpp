#include "daemon/core/shutdown_signals.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <csignal>

namespace lumenfold::core {

ShutdownSignals::ShutdownSignals(const asio::any_io_executor& executor) : interrupt_(executor), terminate_(executor) {}

Result<void> ShutdownSignals::listen_for_sigterm() {
    asio::error_code error;
    terminate_.add(SIGTERM, error);
    if (error) return fail("failed to install the SIGTERM handler: " + error.message());
    return {};
}

void ShutdownSignals::listen_for_ctrl_c() {
    asio::error_code error;
    interrupt_.add(SIGINT, error);
    ctrl_c_unavailable_ = static_cast<bool>(error);
}

asio::awaitable<void> ShutdownSignals::ctrl_c() {
    if (ctrl_c_unavailable_) co_return;
    // Any error of the wait also ends the daemon, as a Ctrl-C would.
    co_await interrupt_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> ShutdownSignals::sigterm() { co_await terminate_.async_wait(asio::experimental::as_tuple(asio::use_awaitable)); }

void ShutdownSignals::hold_back_late_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace lumenfold::core
