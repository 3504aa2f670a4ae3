#pragma once
// The shape of the daemon's background loops: a step every so often, for the life of the runtime.
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace lumenfold::core {

// Waits `how_long` on the runtime's timers; a cancelled wait ends early.
asio::awaitable<void> pause(std::chrono::steady_clock::duration how_long);

// Waits `interval`, runs `tick`, and again, until the runtime shuts down (which cancels the
// wait and ends the loop). The first tick comes one interval after the start. A tick may block
// (it reads files, runs desktop tools): it runs on the blocking pool and the loop waits for it,
// so ticks never overlap and the loop's executor is never held up by one.
asio::awaitable<void> repeat_blocking_every(std::chrono::steady_clock::duration interval, std::function<void()> tick);

}  // namespace lumenfold::core
