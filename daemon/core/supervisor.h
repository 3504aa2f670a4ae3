#pragma once
// Keeps the streaming server running until Ctrl-C or SIGTERM: a server that ends is started
// again one second later.
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

#include "daemon/core/periodic.h"
#include "daemon/core/shutdown_signals.h"

namespace lumenfold::core {

inline constexpr std::chrono::seconds kServerRestartDelay{1};

// Starts a fresh server instance each time it is called.
using ServerFactory = std::function<asio::awaitable<void>()>;
// Waits the given time (core::pause on the runtime's timers).
using PauseFor = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;

// Returns after the first shutdown signal; the running server instance is dropped by then.
asio::awaitable<void> supervise_server(ServerFactory start_server, ShutdownSignals& signals, PauseFor pause_for = pause);

}  // namespace lumenfold::core
