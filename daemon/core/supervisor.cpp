#include "daemon/core/supervisor.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>

#include "common/log/log.h"
#include "daemon/core/periodic.h"

namespace lumenfold::core {
namespace {

using namespace asio::experimental::awaitable_operators;

// The server's own failures end only this instance; the loop restarts it. Its cancellation by
// a signal is no failure.
asio::awaitable<void> run_server_instance(const ServerFactory& start_server) {
    std::exception_ptr failure;
    try {
        co_await start_server();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log::daemon().error("WiFi server failed: {}", error.what());
    } catch (...) {
        log::daemon().error("WiFi server failed");
    }
}

// Index of the signal that won a selection: 1 for Ctrl-C, 2 for SIGTERM.
bool report_signal(std::size_t winner) {
    if (winner == 1) log::daemon().info("Ctrl-C received, shutting down...");
    if (winner == 2) log::daemon().info("SIGTERM received, shutting down...");
    return winner == 1 || winner == 2;
}

}  // namespace

asio::awaitable<void> supervise_server(ServerFactory start_server, ShutdownSignals& signals, PauseFor pause_for) {
    while (true) {
        // One selection: whichever of server, Ctrl-C and SIGTERM finishes first wins and the
        // others are cancelled, so two signals together still shut down once.
        const auto served = co_await (run_server_instance(start_server) || signals.ctrl_c() || signals.sigterm());
        if (report_signal(served.index())) co_return;

        log::daemon().warn("WiFi server exited unexpectedly; restarting in 1 second");
        // The pause listens for signals too, so a shutdown never waits for it.
        const auto paused = co_await (pause_for(kServerRestartDelay) || signals.ctrl_c() || signals.sigterm());
        if (report_signal(paused.index())) co_return;
    }
}

}  // namespace lumenfold::core
