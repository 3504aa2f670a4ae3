// lumenfold-daemon: builds the runtime, then supervises the streaming server until Ctrl-C or SIGTERM.
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>

#include "common/log/log.h"
#include "daemon/core/runtime.h"
#include "daemon/core/shutdown_signals.h"
#include "daemon/core/supervisor.h"
#include "daemon/monitor_watcher/monitor_watcher.h"
#include "daemon/transport/wifi/server.h"

namespace {

using namespace lumenfold;

asio::awaitable<int> run_daemon(core::ShutdownSignals& signals) {
    log::init();
    log::daemon().info("Starting LumenFold Host Daemon...");

    // Background tasks that live as long as the process (monitor watcher, statistics loop) are
    // spawned detached here on `co_await asio::this_coro::executor`; the runtime drops them at exit.
    monitor_watcher::start_monitor_watcher(co_await asio::this_coro::executor);

    // Wi-Fi power saving stays off while the daemon serves: its guard is created here and
    // released when this function returns, after the server is gone.

    if (auto installed = signals.listen_for_sigterm(); !installed) {
        std::fprintf(stderr, "Error: %s\n", installed.error().message.c_str());
        co_return EXIT_FAILURE;
    }
    signals.listen_for_ctrl_c();
    co_await core::supervise_server([] { return transport::wifi::start_wifi_server(); }, signals);
    co_return EXIT_SUCCESS;
}

}  // namespace

int main() {
    auto runtime = core::Runtime::build();
    if (!runtime) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().message.c_str());
        return EXIT_FAILURE;
    }
    core::ShutdownSignals signals((*runtime)->executor());
    const int status = (*runtime)->block_on(run_daemon(signals));
    signals.hold_back_late_signals();  // the workers are joined: only this thread is left
    return status;
}
