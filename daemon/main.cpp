// lumenfold-daemon: builds the runtime, then supervises the streaming server until Ctrl-C or SIGTERM.
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/log/log.h"
#include "daemon/core/runtime.h"
#include "daemon/core/shutdown_signals.h"
#include "daemon/core/statistics_task.h"
#include "daemon/core/supervisor.h"
#include "daemon/core/wifi_power_save_guard.h"
#include "daemon/monitor_watcher/monitor_watcher.h"
#include "daemon/transport/wifi/server.h"

namespace {

using namespace lumenfold;

asio::awaitable<int> run_daemon(core::ShutdownSignals& signals) {
    log::init();
    log::daemon().info("Starting LumenFold Host Daemon...");

    // Background tasks that live as long as the process; the runtime drops them at exit.
    const auto executor = co_await asio::this_coro::executor;
    monitor_watcher::start_monitor_watcher(executor);
    core::start_statistics_task(executor);

    // Wi-Fi power saving stays off while the daemon serves. The guard is released only after the
    // server (and the session it owns) is gone, and also when the daemon cannot start.
    std::optional<core::WifiPowerSaveGuard> power_save_guard(std::in_place);

    if (auto installed = signals.listen_for_sigterm(); !installed) {
        power_save_guard.reset();
        std::fprintf(stderr, "Error: %s\n", installed.error().message.c_str());
        co_return EXIT_FAILURE;
    }
    signals.listen_for_ctrl_c();
    co_await core::supervise_server([] { return transport::wifi::start_wifi_server(); }, signals);
    power_save_guard.reset();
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
    signals.hold_back_late_signals();  // the runtime's workers are joined
    // Detached desktop threads and blocking jobs may still be running: ending the process
    // without static destructors keeps them from using a destroyed logger or library state.
    log::daemon().flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
