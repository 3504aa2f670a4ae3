#pragma once
// The capture thread of one session, with a bounded stop: its release waits for it only so long,
// and one session's capture at a time drives the virtual display, so a thread that had to be left
// running still never overlaps the next session's use of the EVDI device.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/result.h"
#include "daemon/evdi_manager/evdi_manager.h"

namespace lumenfold::transport::wifi {

// Runs the capture life cycle of a session on the calling thread (the virtual display in the
// daemon, a simulated one in tests).
using CaptureRunner = std::function<Result<void>(std::shared_ptr<evdi_manager::FrameHandOver> frames, evdi_manager::StopFlag stop,
                                                 std::uint32_t width, std::uint32_t height, std::uint32_t fps)>;

class CaptureThread {
public:
    static constexpr std::chrono::milliseconds kDefaultJoinDeadline{2000};

    // Starts the thread. It waits (watching its stop flag) until no earlier session's capture
    // runs any more, then runs `run`; a returned error is logged as "EVDI capture thread error".
    // However it ends, the capture's side of `frames` is closed then.
    // A thread that cannot be started throws std::system_error: the daemon cannot work without one.
    CaptureThread(CaptureRunner run, std::shared_ptr<evdi_manager::FrameHandOver> frames, std::uint32_t width, std::uint32_t height,
                  std::uint32_t fps);
    // stop_and_join(kDefaultJoinDeadline) when the owner has not stopped it yet.
    ~CaptureThread();
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Raises the stop flag and waits at most `deadline` for the thread to end. True when it was
    // joined; false when it still ran and was left to end by itself (logged).
    bool stop_and_join(std::chrono::milliseconds deadline);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace lumenfold::transport::wifi
