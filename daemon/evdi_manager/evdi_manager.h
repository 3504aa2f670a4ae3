#pragma once
// One streaming session's virtual display: opens the EVDI device, connects the virtual monitor,
// waits for the compositor's mode and turns its updates into BGRA frames for the encoder.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "common/sync/bounded_channel.h"
#include "common/time/clock.h"
#include "daemon/evdi_manager/desktop_link.h"
#include "daemon/evdi_manager/device_selection.h"
#include "daemon/evdi_manager/display_device.h"

namespace lumenfold::evdi_manager {

// A frame record: width * height * 4 bytes of packed BGRA, top row first.
using Frame = std::vector<std::uint8_t>;
using FrameSender = sync::ChannelSender<Frame>;
using RecycleReceiver = sync::ChannelReceiver<Frame>;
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
    std::uint64_t frames_sent = 0;
    std::uint64_t frames_dropped = 0;       // the frame channel was full
    std::uint64_t frame_vectors_created = 0;  // neither the spare nor a recycled vector was at hand
};

class EvdiManager {
public:
    EvdiManager(std::uint32_t width, std::uint32_t height);
    EvdiManager(std::uint32_t width, std::uint32_t height, EvdiSystem system);

    // A DRM card node or the EVDI control node exists (checked before sessions are offered).
    static bool is_evdi_available();

    // Runs the whole capture life cycle on the calling thread until the stop flag is raised, the
    // frame channel closes, or an error ends it. `fps` 0 is treated as 1.
    Result<void> run_capture_loop(FrameSender frames, RecycleReceiver recycled, StopFlag stop, std::uint32_t fps);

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
