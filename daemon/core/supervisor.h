#pragma once
// Keeps the streaming server running until Ctrl-C or SIGTERM: a server that ends is started
// again one second later.
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

#include "daemon/core/shutdown_signals.h"

namespace lumenfold::core {

inline constexpr std::chrono::seconds kServerRestartDelay{1};

// Starts a fresh server instance each time it is called.
using ServerFactory = std::function<asio::awaitable<void>()>;

// Returns after the first shutdown signal; the running server instance is dropped by then.
asio::awaitable<void> supervise_server(ServerFactory start_server, ShutdownSignals& signals);

}  // namespace lumenfold::core
