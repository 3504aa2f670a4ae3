#pragma once
// The streaming server: owns the listener and takes the finished handshakes from its queue.
#include <asio/awaitable.hpp>

#include "daemon/transport/wifi/listener.h"

namespace lumenfold::transport::wifi {

// Runs until cancelled; returns at once when the listening socket cannot be bound.
asio::awaitable<void> start_wifi_server(ListenAddress address = {});

}  // namespace lumenfold::transport::wifi
