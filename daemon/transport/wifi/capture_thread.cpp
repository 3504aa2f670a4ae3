#include "daemon/transport/wifi/capture_thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "common/log/log.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;

// How often a capture that waits for its turn looks at its stop flag.
constexpr auto kTurnStopCheck = 50ms;

// The virtual display belongs to one session's capture at a time.
class DisplayTurn {
public:
    // Waits until no other capture holds the turn; false when `stop` was raised first.
    bool take(const evdi_manager::StopFlag& stop) {
        std::unique_lock lock(mutex_);
        if (taken_) log::daemon().info("Waiting for the previous session's EVDI capture thread to end...");
        while (taken_) {
            if (stop->load()) return false;
            released_.wait_for(lock, kTurnStopCheck);
        }
        taken_ = true;
        return true;
    }
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
};

DisplayTurn& display_turn() {
    static DisplayTurn turn;
    return turn;
}

}  // namespace

struct CaptureThread::Shared {
    evdi_manager::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;

    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_signal.notify_all();
    }
};

CaptureThread::CaptureThread(CaptureRunner run, std::shared_ptr<evdi_manager::FrameHandOver> frames, std::uint32_t width,
                             std::uint32_t height, std::uint32_t fps)
    : shared_(std::make_shared<Shared>()) {
    // The thread owns everything it uses, so it may outlive this object when it is left running.
    thread_ = std::thread([shared = shared_, run = std::move(run), frames = std::move(frames), width, height, fps]() mutable {
        if (display_turn().take(shared->stop)) {
            // Nothing may escape a thread; a failure of any kind ends the capture with a log line.
            try {
                auto finished = run(frames, shared->stop, width, height, fps);
                if (!finished) log::daemon().error("EVDI capture thread error: {}", finished.error().message);
            } catch (const std::exception& error) {
                log::daemon().error("EVDI capture thread error: {}", error.what());
            } catch (...) {
                log::daemon().error("EVDI capture thread error: unknown failure");
            }
            display_turn().give_back();
        }
        frames->close_sender();  // the encoding side sees the end of the frames now
        frames.reset();
        shared->mark_ended();
    });
}

CaptureThread::~CaptureThread() {
    if (thread_.joinable()) stop_and_join(kDefaultJoinDeadline);
}

bool CaptureThread::stop_and_join(std::chrono::milliseconds deadline) {
    shared_->stop->store(true);
    if (!thread_.joinable()) return true;
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        ended = shared_->ended_signal.wait_for(lock, deadline, [this] { return shared_->ended; });
    }
    if (!ended) {
        log::daemon().warn("EVDI capture thread did not end within {} ms; leaving it to end by itself.", deadline.count());
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

}  // namespace lumenfold::transport::wifi
