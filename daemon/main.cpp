// lumenfold-daemon: reads its command line; to serve, builds the runtime, then supervises the
// streaming server until Ctrl-C or SIGTERM.
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "common/session/user_context.h"
#include "daemon/core/command_line.h"
#include "daemon/core/process_name.h"
#include "daemon/core/runtime.h"
#include "daemon/core/shutdown_signals.h"
#include "daemon/core/statistics_task.h"
#include "daemon/core/supervisor.h"
#include "daemon/core/wifi_power_save_guard.h"
#include "daemon/encoder/ffmpeg_log.h"
#include "daemon/install/user_service_install.h"
#include "daemon/monitor_watcher/monitor_watcher.h"
#include "daemon/transport/wifi/server.h"

namespace {

using namespace lumenfold;

asio::awaitable<int> run_daemon(core::ShutdownSignals& signals) {
    log::init();
    encoder::route_ffmpeg_log();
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

int serve() {
    // Started as a user service, the daemon may read no program of the session (on systemd 254
    // and later they hold an ambient capability that services lack); it asks the user's service
    // manager, where the desktop publishes the session's variables, then.
    session::SessionSources sources;
    sources.manager_environment = session::read_manager_environment;
    session::cached_user_context().reset(std::move(sources));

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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command_line = core::parse_command_line(args);
    if (!command_line) {
        std::fprintf(stderr, "lumenfold-daemon: %s\n\n%s", command_line.error().message.c_str(), core::usage_text().c_str());
        return 2;
    }
    switch (command_line->action) {
        case core::DaemonAction::version:
            std::printf("%s\n", core::version_line().c_str());
            return EXIT_SUCCESS;
        case core::DaemonAction::help:
            std::printf("%s", core::usage_text().c_str());
            return EXIT_SUCCESS;
        case core::DaemonAction::install:
            return install::run_install_command(command_line->start_after_install);
        case core::DaemonAction::run:
            break;
    }
    core::run_under_own_name(argc, argv);
    return serve();
}
