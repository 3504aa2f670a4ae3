/*
 * Wraps SIGINT and SIGTERM in two asio signal sets on one executor. The listen calls register each
 * signal, and the awaitables then complete when it arrives.
 */
#include "daemon/core/shutdown_signals.h"

#include <asio/use_awaitable.hpp>

#include <csignal>

#include "daemon/core/await_as_tuple.h"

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
    // The failure is remembered so that ctrl_c can complete at once.
    ctrl_c_unavailable_ = static_cast<bool>(error);
}

asio::awaitable<void> ShutdownSignals::ctrl_c() {
    if (ctrl_c_unavailable_) co_return;
    // Any error of the wait also ends the daemon, as a Ctrl-C would.
    co_await interrupt_.async_wait(core::await_as_tuple);
}

// As with ctrl_c, an error of the wait completes this too instead of throwing.
asio::awaitable<void> ShutdownSignals::sigterm() { co_await terminate_.async_wait(core::await_as_tuple); }

void ShutdownSignals::hold_back_late_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace lumenfold::core
