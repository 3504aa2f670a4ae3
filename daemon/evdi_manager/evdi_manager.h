#pragma once
// One streaming session's virtual display: opens the EVDI device, connects the virtual monitor,
// waits for the compositor's mode and hands its updates to the encoder as BGRA frames.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "common/time/clock.h"
#include "daemon/evdi_manager/desktop_link.h"
#include "daemon/evdi_manager/device_selection.h"
#include "daemon/evdi_manager/display_device.h"
#include "daemon/evdi_manager/frame_handover.h"

namespace lumenfold::evdi_manager {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Everything outside the process that a capture session talks to.
struct EvdiSystem {
    DisplayDriver* driver;
    Clock* clock;
    EvdiPaths paths;
    DesktopLink desktop;

    static EvdiSystem real();
};

// Counters of the last run, for diagnostics and tests.
struct CaptureStats {
    std::uint64_t cycles = 0;
    std::uint64_t update_requests = 0;
    std::uint64_t updates = 0;
    std::uint64_t frames_sent = 0;     // new pictures handed over, and unchanged ones offered again
    std::uint64_t grabs_skipped = 0;   // cycles without a grab: the encoder would not have got to it
};

class EvdiManager {
public:
    EvdiManager(std::uint32_t width, std::uint32_t height);
    EvdiManager(std::uint32_t width, std::uint32_t height, EvdiSystem system);

    // A DRM card node or the EVDI control node exists (checked before sessions are offered).
    static bool is_evdi_available();

    // Runs the whole capture life cycle on the calling thread until the stop flag is raised, the
    // encoder's side of the hand-over closes, or an error ends it. `fps` 0 is treated as 1. The
    // hand-over's buffers hold width × height × 4 bytes at least.
    Result<void> run_capture_loop(std::shared_ptr<FrameHandOver> frames, StopFlag stop, std::uint32_t fps);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const CaptureStats& stats() const { return stats_; }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    EvdiSystem system_;
    CaptureStats stats_;
};

}  // namespace lumenfold::evdi_manager
