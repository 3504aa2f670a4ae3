#pragma once
// SIGINT (Ctrl-C) and SIGTERM as awaitable events for the supervision loop.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

#include "common/result.h"

namespace lumenfold::core {

class ShutdownSignals {
public:
    explicit ShutdownSignals(const asio::any_io_executor& executor);

    // Without a SIGTERM listener the daemon must not run: the error ends the process.
    Result<void> listen_for_sigterm();
    // A Ctrl-C listener that cannot be installed counts as a Ctrl-C: ctrl_c() completes at once.
    void listen_for_ctrl_c();

    // Each completes when its signal arrives (a signal that came while nobody waited is kept).
    asio::awaitable<void> ctrl_c();
    asio::awaitable<void> sigterm();

    // Called once the daemon is leaving: a late SIGINT or SIGTERM then stays pending instead of
    // ending the process with a signal status. Only valid when no other thread runs.
    void hold_back_late_signals();

private:
    asio::signal_set interrupt_;
    asio::signal_set terminate_;
    bool ctrl_c_unavailable_ = false;
};

}  // namespace lumenfold::core
