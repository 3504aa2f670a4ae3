#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/geometry/frame_size.h"
#include "common/output/output_state.h"
#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/evdi_manager.h"
#include "daemon/touch_mapping/input_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/manual_clock.h"
#include "tests/support/simulated_display.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimulatedDisplay;
using testing::SimulatedDisplayConfig;
using Frame = std::vector<std::uint8_t>;

// What the loop asked of the desktop side.
struct DesktopRecord {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> display_setups, primes, gnome_delays;
    int capture_ended = 0;
    int output_switched_off = 0;
    std::vector<Frame> first_frames;
    std::vector<std::size_t> first_frame_samples;
};

// Stands in for the encoder on the capture thread's clock: every `poll` it takes the waiting
// frame, copies it, and holds it for `hold` before it lets go (an encode of that length).
struct ClockDrivenEncoder {
    testing::ManualClock& clock;
    std::shared_ptr<FrameHandOver> frames;
    Clock::duration poll = 1ms;
    Clock::duration hold = 0ms;
    std::vector<Frame> pictures;
    std::vector<std::size_t> buffer_indices;
    std::vector<const std::uint8_t*> memory;
    std::vector<Clock::duration> ages;  // how old each frame was when taken
    FrameLease held;

    void start() { schedule(poll); }
    void schedule(Clock::duration after) {
        clock.at(clock.elapsed() + after, [this] { step(); });
    }
    void step() {
        held.release();
        if (auto frame = frames->try_take()) {
            pictures.emplace_back(frame->pixels().begin(), frame->pixels().end());
            buffer_indices.push_back(frame->index);
            memory.push_back(frame->memory.data());
            ages.push_back(clock.now() - frame->grabbed_at);
            if (hold > 0ms) {
                held = std::move(frame);
                schedule(hold);
                return;
            }
        }
        schedule(poll);
    }
};

// A fixture machine with one EVDI node (card1) and a compatible module, a manual clock, the
// simulated compositor and the session's frame hand-over with an encoder on the clock.
class CaptureLoop : public ::testing::Test {
protected:
    void SetUp() override {
        touch_mapping::USER_INPUT_ACTIVE = false;
        testing::write_file(root.path() / "dri" / "card0", "");
        testing::write_file(root.path() / "dri" / "card1", "");
        testing::write_file(root.path() / "sys" / "version", "1.14.1\n");
    }

    EvdiSystem system(SimulatedDisplay& display, Clock& with_clock, bool gnome = false) {
        DesktopLink desktop{
            .is_gnome = [gnome] { return gnome; },
            .start_display_setup = [this](std::uint32_t w, std::uint32_t h) { desktop_record.display_setups.emplace_back(w, h); },
            .prime_output = [this](std::uint32_t w, std::uint32_t h) { desktop_record.primes.emplace_back(w, h); },
            .start_gnome_safety_delay = [this](std::uint32_t w, std::uint32_t h) { desktop_record.gnome_delays.emplace_back(w, h); },
            .capture_ended = [this] { ++desktop_record.capture_ended; },
            .output_switched_off = [this] { ++desktop_record.output_switched_off; },
            .write_first_frame =
                [this](std::span<const std::uint8_t> bgra, std::uint32_t, std::uint32_t, std::size_t samples) {
                    desktop_record.first_frames.emplace_back(bgra.begin(), bgra.end());
                    desktop_record.first_frame_samples.push_back(samples);
                },
        };
        return EvdiSystem{.driver = &display,
                          .clock = &with_clock,
                          .paths = {.dri_dir = root.path() / "dri", .sysfs_evdi = root.path() / "sys"},
                          .desktop = desktop};
    }

    // The session's hand-over, with buffers for the manager's frames.
    std::shared_ptr<FrameHandOver> make_frames(const EvdiManager& manager, Clock& with_clock) {
        const auto bytes = geometry::frame_byte_count(manager.width(), manager.height(), 4);
        auto created = FrameHandOver::create(FrameHandOver::kBuffers, bytes.value_or(64), with_clock);
        EXPECT_TRUE(created);
        return created ? *created : nullptr;
    }

    // Runs a session of width x height at `fps` until `stop_after` (clock time since start).
    Result<void> run(EvdiManager& manager, std::uint32_t fps, Clock::duration stop_after) {
        frames = make_frames(manager, clock);
        encoder.frames = frames;
        encoder.start();
        clock.at(stop_after, [stop = stop] { stop->store(true); });
        return manager.run_capture_loop(frames, stop, fps);
    }

    const std::vector<Frame>& received() const { return encoder.pictures; }

    // Gaps between consecutive update requests, in milliseconds.
    static std::vector<double> request_gaps_ms(const SimulatedDisplay& display) {
        const auto times = display.request_times();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < times.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        return gaps;
    }

    testing::TempDir root;
    testing::ManualClock clock;
    testing::LogCapture logs;
    DesktopRecord desktop_record;
    StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<FrameHandOver> frames;
    ClockDrivenEncoder encoder{clock, nullptr};
};

TEST_F(CaptureLoop, DeliversXrgb8888FramesIdenticalToTheSourceRows) {
    SimulatedDisplay display(clock, {.picture_rate = 30});
    EvdiManager manager(1920, 1080, system(display, clock));
    ASSERT_TRUE(run(manager, 30, 200ms + 130ms));  // mode at 200 ms, then four cycles of 33 ms

    const auto& got = received();
    const auto pictures = display.grabbed_pictures();
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(pictures, (std::vector<std::uint64_t>{0, 1, 2, 3}));  // a new picture every cycle
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 8'294'400u);
        EXPECT_TRUE(got[i] == SimulatedDisplay::picture(pictures[i], 1080, 7680)) << "frame " << i;
    }
    EXPECT_EQ(display.edid(), generate_custom_edid(1920, 1080, 30));
    EXPECT_EQ(display.pixel_area_limit(), 1920u * 1080u);
    EXPECT_THAT(display.violations(), IsEmpty());
    // The monitor was switched on before its mode was set.
    EXPECT_EQ(display.delivered(DisplayEvent::Kind::dpms), 1u);
    EXPECT_EQ(display.delivered(DisplayEvent::Kind::crtc_state), 1u);
    // Two buffers, grabbed into in turn and read by the encoder where they were grabbed.
    EXPECT_THAT(display.calls(), ElementsAre("open 1", "connect", "start_events", "register_buffer", "register_buffer",
                                             "unregister_buffer", "unregister_buffer", "stop_events", "disconnect", "close"));
    EXPECT_THAT(encoder.buffer_indices, ElementsAre(0u, 1u, 0u, 1u));
    EXPECT_EQ(encoder.memory[0], frames->buffers()[0].memory.data());
    EXPECT_THAT(desktop_record.display_setups, ElementsAre(std::pair{1920u, 1080u}));
    EXPECT_THAT(desktop_record.primes, ElementsAre(std::pair{1920u, 1080u}));
    EXPECT_TRUE(desktop_record.gnome_delays.empty());
    EXPECT_EQ(desktop_record.capture_ended, 1);
    ASSERT_EQ(desktop_record.first_frames.size(), 1u);
    EXPECT_TRUE(desktop_record.first_frames[0] == got[0]);

    EXPECT_TRUE(logs.contains("Starting EVDI capture thread with target 30 FPS..."));
    EXPECT_TRUE(logs.contains("Found EVDI device: " + (root.path() / "dri" / "card1").string()));
    EXPECT_TRUE(logs.contains("Connecting virtual display with 1920x1080 custom configurations..."));
    EXPECT_TRUE(logs.contains("Awaiting Mode Set from Wayland compositor..."));
    EXPECT_TRUE(logs.contains("Wayland compositor connected! Mode set: 1920x1080 @ 30Hz (format: XRGB8888)"));
    EXPECT_EQ(logs.count_containing("Registered EVDI buffer with ID: "), 2);
    // The raw buffer is described once, before its first conversion (it was just grabbed, so not empty).
    EXPECT_EQ(logs.count_containing("EVDI framebuffer: 1920x1080, stride 7680, format XRGB8888, 8294400 bytes, nonzero sample "), 1);
    EXPECT_TRUE(logs.contains("EVDI capture loop received shutdown signal."));
}

TEST_F(CaptureLoop, AnUnrecognisedPixelCodeWithThreeBytesPerPixelIsReadAsRgb888) {
    SimulatedDisplay display(clock, {.bits_per_pixel = 24, .pixel_format = 0x20202020u, .picture_rate = 60});
    EvdiManager manager(16, 4, system(display, clock));
    ASSERT_TRUE(run(manager, 60, 200ms + 10ms));
    const auto& got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(logs.count_containing("Registered EVDI buffer with ID: "), 1);  // its own buffer, converted into the pool
    const auto source = SimulatedDisplay::picture(display.grabbed_pictures()[0], 4, 48);
    Frame expected;
    for (std::size_t i = 0; i < source.size(); i += 3) expected.insert(expected.end(), {source[i], source[i + 1], source[i + 2], 255});
    EXPECT_EQ(got[0], expected);
    EXPECT_TRUE(logs.contains("Wayland compositor connected! Mode set: 16x4 @ 60Hz (format:     )"));
}

TEST_F(CaptureLoop, ACompositorThatNeverSetsAModeEndsTheSessionAfter15Seconds) {
    SimulatedDisplay display(clock, {.mode_delay = std::nullopt});
    EvdiManager manager(640, 480, system(display, clock));
    const auto result = run(manager, 60, 1h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Timeout awaiting mode set from compositor: Timeout");
    EXPECT_GE(clock.elapsed(), 15s);
    EXPECT_LE(clock.elapsed(), 15s + 60ms);
    EXPECT_THAT(display.calls(), ElementsAre("open 1", "connect", "start_events", "stop_events", "disconnect", "close"));
    EXPECT_EQ(desktop_record.capture_ended, 1);
    EXPECT_TRUE(desktop_record.primes.empty());
}

TEST_F(CaptureLoop, AClosedEventQueueEndsTheModeWait) {
    SimulatedDisplay display(clock, {.mode_delay = 5s, .events_close_after = 1s});
    EvdiManager manager(640, 480, system(display, clock));
    const auto result = run(manager, 60, 1h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Timeout awaiting mode set from compositor: ChannelClosed");
    EXPECT_LT(clock.elapsed(), 2s);
}

TEST_F(CaptureLoop, StopDuringTheModeWaitEndsWithin50Milliseconds) {
    SimulatedDisplay display(clock, {.mode_delay = std::nullopt});
    EvdiManager manager(640, 480, system(display, clock));
    const auto result = run(manager, 60, 1234ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Shutdown requested");
    EXPECT_LE(clock.elapsed(), 1234ms + 50ms);
    EXPECT_TRUE(logs.contains("EVDI capture thread shutdown requested while awaiting mode set."));
    EXPECT_THAT(display.calls(), ElementsAre("open 1", "connect", "start_events", "stop_events", "disconnect", "close"));
}

TEST_F(CaptureLoop, StopDuringTheModeWaitOnTheRealClockEndsTheThreadPromptly) {
    SimulatedDisplay display(real_clock(), {.mode_delay = std::nullopt});
    EvdiManager manager(640, 480, system(display, real_clock()));
    auto handover = make_frames(manager, real_clock());
    std::optional<Result<void>> result;
    std::thread capture([&] { result = manager.run_capture_loop(handover, stop, 60); });
    // The loop says so just before it starts waiting for the mode.
    EXPECT_TRUE(testing::eventually([&] { return logs.contains("Awaiting Mode Set from Wayland compositor..."); }, 10s));
    const auto raised = std::chrono::steady_clock::now();
    stop->store(true);
    capture.join();
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);  // about 50 ms; generous for a loaded machine
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error().message, "Shutdown requested");
}

TEST_F(CaptureLoop, AStaticDesktopSlowsDownAfterTenFailuresAndATouchSpeedsItUp) {
    // One picture and never another. 30 fps: a 33.3 ms pacing period.
    SimulatedDisplay display(clock, {.picture_rate = 0});
    EvdiManager manager(32, 8, system(display, clock));
    std::uint64_t sent_at_3s = 0, sent_at_5s = 0;
    std::size_t requests_before_touch = 0;
    clock.at(3s, [&] { sent_at_3s = manager.stats().frames_sent; });
    clock.at(5s, [&] { sent_at_5s = manager.stats().frames_sent; });
    clock.at(6s, [&] {
        requests_before_touch = display.request_times().size();
        touch_mapping::USER_INPUT_ACTIVE = true;
    });
    ASSERT_TRUE(run(manager, 30, 8s));

    const auto gaps = request_gaps_ms(display);
    ASSERT_GT(gaps.size(), 60u);
    // Requests 1-11 are 33 ms apart (the first update, then failures 1 to 10 at the 33 ms timeout).
    for (std::size_t i = 0; i < 11; ++i) EXPECT_NEAR(gaps[i], 33.3, 0.5) << i;
    // From the tenth failure on, each request waits 100 ms.
    for (std::size_t i = 11; i + 1 < requests_before_touch; ++i) EXPECT_NEAR(gaps[i], 100.0, 0.5) << i;
    // A touch resets the count: ten fast requests again, then slow.
    for (std::size_t i = requests_before_touch; i < requests_before_touch + 9; ++i) EXPECT_NEAR(gaps[i], 33.3, 0.5) << i;
    EXPECT_NEAR(gaps[requests_before_touch + 12], 100.0, 0.5);
    EXPECT_FALSE(touch_mapping::USER_INPUT_ACTIVE.load());  // taken by the loop

    // The unchanged picture is re-sent at most every 200 ms while slow.
    EXPECT_GE(sent_at_5s - sent_at_3s, 9u);
    EXPECT_LE(sent_at_5s - sent_at_3s, 11u);
    EXPECT_EQ(display.grabbed_pictures().size(), 1u);
    EXPECT_THAT(display.violations(), IsEmpty());  // no grab without a ready update
    // Timeouts after the first update are expected and not logged.
    EXPECT_EQ(logs.count_containing("EVDI framebuffer update failed"), 0);
    EXPECT_EQ(logs.count_containing("Still waiting"), 0);
    EXPECT_TRUE(logs.contains("EVDI capture loop received shutdown signal during request_update."));
}

TEST_F(CaptureLoop, OnGnomeRequestsStayFastAndTheSafetyDelayStartsOnce) {
    SimulatedDisplay display(clock, {.picture_rate = 0});
    EvdiManager manager(32, 8, system(display, clock, /*gnome=*/true));
    ASSERT_TRUE(run(manager, 30, 2s));
    const auto gaps = request_gaps_ms(display);
    ASSERT_GT(gaps.size(), 40u);
    for (std::size_t i = 0; i + 1 < gaps.size(); ++i) EXPECT_NEAR(gaps[i], 33.3, 0.5) << i;
    EXPECT_THAT(desktop_record.gnome_delays, ElementsAre(std::pair{32u, 8u}));
}

TEST_F(CaptureLoop, AWrongCompositorModeLogsEveryCycleAndSendsNothing) {
    SimulatedDisplay display(clock, {.chosen_mode = DisplayMode{64, 40, 60, 32, pixel_format::XRGB8888}, .picture_rate = 60});
    EvdiManager manager(64, 32, system(display, clock));
    ASSERT_TRUE(run(manager, 60, 200ms + 500ms));
    EXPECT_TRUE(received().empty());
    const auto cycles = manager.stats().cycles;
    EXPECT_GE(cycles, 29u);
    EXPECT_EQ(logs.count_containing("Compositor supplied an unexpected EVDI mode: captured 64x40, encoder expects 64x32"),
              static_cast<int>(cycles));
    EXPECT_TRUE(desktop_record.first_frames.empty());
    EXPECT_EQ(frames->stats().published, 0u);
}

// A session beyond the largest frame ends before the device is even looked for.
TEST_F(CaptureLoop, AnOversizedSessionEndsBeforeAnythingIsConnected) {
    SimulatedDisplay display(clock, {});
    EvdiManager manager(65536, 65536, system(display, clock));
    const auto result = run(manager, 60, 1h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cannot capture 65536x65536: frames are at most 8192x8192 pixels");
    EXPECT_TRUE(display.calls().empty());
}

// The compositor picks the mode: one beyond the largest frame ends the session before its buffer
// is allocated.
TEST_F(CaptureLoop, AnOversizedCompositorModeEndsTheSessionBeforeItsBufferExists) {
    SimulatedDisplay display(clock, {.chosen_mode = DisplayMode{65536, 65536, 60, 32, pixel_format::XRGB8888}, .picture_rate = 60});
    EvdiManager manager(64, 32, system(display, clock));
    const auto result = run(manager, 60, 1h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Compositor set an unsupported EVDI mode: 65536x65536 at 32 bits per pixel");
    for (const auto& call : display.calls()) EXPECT_FALSE(call.starts_with("register")) << call;
}

// An encoder that never lets go of its first frame: the loop keeps its rate, one newer frame
// waits in the other buffer and each grab replaces it.
TEST_F(CaptureLoop, AStalledEncoderLeavesTheLoopAtItsRateWithOneWaitingFrame) {
    SimulatedDisplay display(clock, {.picture_rate = 60});
    EvdiManager manager(32, 8, system(display, clock));
    encoder.hold = 1h;
    ASSERT_TRUE(run(manager, 60, 200ms + 2s));
    const auto& stats = manager.stats();
    EXPECT_NEAR(static_cast<double>(stats.update_requests), 120.0, 2.0);  // 2 s at 60 fps
    EXPECT_EQ(received().size(), 1u);
    const auto handover = frames->stats();
    EXPECT_EQ(handover.most_waiting, 1u);
    EXPECT_EQ(handover.published, stats.frames_sent);
    EXPECT_EQ(handover.replaced, handover.published - 2);  // all but the held and the last one
    for (const double gap : request_gaps_ms(display)) EXPECT_NEAR(gap, 16.67, 0.5);
}

// A clock that wakes every sleeper late, as a loaded machine does.
class LateWakingClock final : public Clock {
public:
    LateWakingClock(testing::ManualClock& base, duration late) : base_(base), late_(late) {}
    time_point now() const override { return base_.now(); }
    void sleep_for(duration how_long) override { base_.sleep_for(how_long + late_); }

private:
    testing::ManualClock& base_;
    duration late_;
};

// Cycles start on a fixed schedule: waking up late does not add up, so every display update is
// grabbed (a sleep of the interval minus the cycle's own time would fall behind by the lateness
// every cycle, and lose one update in nine here).
TEST_F(CaptureLoop, APacedSessionGrabsEveryDisplayUpdateEvenWhenWokenLate) {
    LateWakingClock late(clock, 2ms);
    SimulatedDisplay display(late, {.picture_rate = 60});
    EvdiManager manager(32, 8, system(display, late));
    frames = make_frames(manager, clock);
    encoder.frames = frames;
    encoder.start();
    clock.at(200ms + 20s, [stop = stop] { stop->store(true); });
    ASSERT_TRUE(manager.run_capture_loop(frames, stop, 60));

    const auto pictures = display.grabbed_pictures();
    ASSERT_GE(pictures.size(), 1188u);  // 99% of 1200 updates
    for (std::size_t i = 1; i < pictures.size(); ++i) ASSERT_EQ(pictures[i], pictures[i - 1] + 1) << i;
    EXPECT_EQ(received().size(), pictures.size());
    EXPECT_THAT(display.violations(), IsEmpty());
}

// An encoder slower than the display (37 ms a frame at 60 Hz) is given the newest picture
// when it is ready for one, and the capture does not grab pictures it would never read.
TEST_F(CaptureLoop, ASlowEncoderGetsRecentFramesAndNoGrabIsThrownAway) {
    SimulatedDisplay display(clock, {.picture_rate = 60});
    EvdiManager manager(32, 8, system(display, clock));
    encoder.hold = 37ms;
    ASSERT_TRUE(run(manager, 60, 200ms + 5s));
    const auto handover = frames->stats();
    EXPECT_GE(handover.taken, 5000u / 39);  // one frame per encode (37 ms and the 1 ms look)
    EXPECT_GT(manager.stats().grabs_skipped, 100u);
    EXPECT_LE(handover.replaced, 2u);  // the first encode's length is not known yet
    for (std::size_t i = 2; i < encoder.ages.size(); ++i) EXPECT_LE(encoder.ages[i], 16667us + 1ms) << i;
}

TEST_F(CaptureLoop, TheTwoRegisteredBuffersAreGrabbedIntoInTurn) {
    SimulatedDisplay display(clock, {.picture_rate = 60});
    EvdiManager manager(32, 8, system(display, clock));
    ASSERT_TRUE(run(manager, 60, 200ms + 90ms));  // six cycles, 16.7 ms apart
    EXPECT_THAT(encoder.buffer_indices, ElementsAre(0u, 1u, 0u, 1u, 0u, 1u));
    for (std::size_t i = 0; i < encoder.memory.size(); ++i)
        EXPECT_EQ(encoder.memory[i], frames->buffers()[encoder.buffer_indices[i]].memory.data()) << i;
    EXPECT_THAT(display.violations(), IsEmpty());
}

// The compositor sets the mode the EDID describes: a session whose size or rate the detailed
// timing could not hold would be captured at another size and send nothing.
struct AdvertisedSession {
    const char* name;
    std::uint32_t width, height, fps;
    int shown_rate;  // what the monitor offers: lower where the pixel clock field runs out
};

class CaptureLoopAdvertisedSessions : public CaptureLoop, public ::testing::WithParamInterface<AdvertisedSession> {};

TEST_P(CaptureLoopAdvertisedSessions, TheCompositorsModeIsTheSessionsSize) {
    const AdvertisedSession& c = GetParam();
    SimulatedDisplay display(clock, {.picture_rate = c.fps});
    EvdiManager manager(c.width, c.height, system(display, clock));
    ASSERT_TRUE(run(manager, c.fps, 200ms + 30ms));  // the mode, then a few frames
    ASSERT_TRUE(display.mode().has_value());
    EXPECT_EQ(display.mode()->width, static_cast<int>(c.width));
    EXPECT_EQ(display.mode()->height, static_cast<int>(c.height));
    EXPECT_EQ(display.mode()->refresh_rate, c.shown_rate);
    EXPECT_FALSE(received().empty());
    EXPECT_EQ(logs.count_containing("Compositor supplied an unexpected EVDI mode"), 0);
    EXPECT_THAT(display.violations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, CaptureLoopAdvertisedSessions,
    ::testing::Values(AdvertisedSession{"landscape", 1920, 1080, 60, 60}, AdvertisedSession{"portrait", 1080, 1920, 60, 60},
                      AdvertisedSession{"widest_timing", 4095, 16, 60, 60}, AdvertisedSession{"tallest_timing", 16, 4095, 60, 60},
                      AdvertisedSession{"reduced_blanking", 2560, 1600, 144, 144},
                      AdvertisedSession{"clock_limited_rate", 2960, 1848, 120, 115}),
    [](const auto& info) { return std::string(info.param.name); });

// A kernel that also reports the cursor: its events share the queue with update notices, and the
// loop passes over them without missing an update.
TEST_F(CaptureLoop, CursorEventsBetweenUpdatesCostNoFrame) {
    SimulatedDisplay display(clock, {.cursor_rate = 500, .picture_rate = 60});
    EvdiManager manager(32, 8, system(display, clock));
    ASSERT_TRUE(run(manager, 60, 200ms + 1s));
    const auto pictures = display.grabbed_pictures();
    ASSERT_GE(pictures.size(), 58u);
    for (std::size_t i = 1; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], pictures[i - 1] + 1) << i;
    EXPECT_GT(display.delivered(DisplayEvent::Kind::cursor_move), 400u);
    EXPECT_THAT(display.violations(), IsEmpty());
}

TEST_F(CaptureLoop, FailuresBeforeTheFirstUpdateAreLoggedTwiceEach) {
    SimulatedDisplay display(clock, {.grab_rects = 0});
    EvdiManager manager(32, 8, system(display, clock));
    ASSERT_TRUE(run(manager, 60, 200ms + 40ms));
    EXPECT_TRUE(logs.contains("EVDI framebuffer update failed (attempt 1, first update received: false): GrabFailed"));
    EXPECT_TRUE(logs.contains("Still waiting for the compositor's first EVDI framebuffer update (1 attempts)."));
    EXPECT_TRUE(logs.contains("EVDI framebuffer update failed (attempt 2, first update received: false): GrabFailed"));
    // The zero-filled buffer is still sent: the encoder gets a black picture.
    const auto& got = received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], Frame(32 * 8 * 4, 0));
}

TEST_F(CaptureLoop, AfterTheFirstUpdateOnlyLongRunsOfRealErrorsAreLogged) {
    SimulatedDisplay display(clock, {.successful_grabs = 1});
    EvdiManager manager(32, 8, system(display, clock));
    // 1 success, then 14 failed grabs (one per 16.7 ms cycle).
    ASSERT_TRUE(run(manager, 60, 200ms + 245ms));
    EXPECT_EQ(manager.stats().cycles, 15u);
    EXPECT_EQ(logs.count_containing("EVDI framebuffer update failed"), 4);  // failures 11 to 14
    EXPECT_TRUE(logs.contains("EVDI framebuffer update failed (attempt 11, first update received: true): GrabFailed"));
}

TEST_F(CaptureLoop, AClosedFrameChannelEndsTheLoopNormally) {
    SimulatedDisplay display(clock, {});
    EvdiManager manager(32, 8, system(display, clock));
    frames = make_frames(manager, clock);
    frames->close_receiver();  // the encoder is gone
    clock.at(1h, [stop = stop] { stop->store(true); });
    ASSERT_TRUE(manager.run_capture_loop(frames, stop, 60));
    EXPECT_TRUE(logs.contains("Frame channel closed. Stopping capture loop."));
    EXPECT_EQ(manager.stats().cycles, 1u);
    EXPECT_EQ(display.calls().back(), "close");
}

// The desktop switches the output off and on again, reported by DPMS or by the CRTC state.
class CaptureLoopOutputPower : public CaptureLoop, public ::testing::WithParamInterface<DisplayEvent::Kind> {};

TEST_P(CaptureLoopOutputPower, NothingIsSentWhileTheOutputIsOffAndFramesFollowItsReturn) {
    // A static desktop: picture 0, re-sent every 200 ms; off from 2 s to 4 s after the connection,
    // then drawn anew (picture 1) and re-sent again.
    SimulatedDisplay display(clock, {.picture_rate = 0,
                                     .power_switches = {{2s, false, GetParam()}, {4s, true, GetParam()}}});
    EvdiManager manager(32, 8, system(display, clock));
    std::size_t received_at_2s = 0, received_at_4s = 0;
    std::uint64_t sent_at_2s = 0, sent_at_4s = 0;
    clock.at(2s + 1ms, [&] {
        received_at_2s = received().size();
        sent_at_2s = manager.stats().frames_sent;
    });
    clock.at(4s, [&] {
        received_at_4s = received().size();
        sent_at_4s = manager.stats().frames_sent;
    });
    ASSERT_TRUE(run(manager, 30, 6s));

    EXPECT_GE(received_at_2s, 5u);  // the static picture was re-sent before the switch
    EXPECT_EQ(received_at_4s, received_at_2s);
    EXPECT_EQ(sent_at_4s, sent_at_2s);
    // Back on: the new picture, then re-sends of it every 200 ms.
    EXPECT_THAT(display.grabbed_pictures(), ElementsAre(0u, 1u));
    EXPECT_GE(received().size() - received_at_4s, 8u);
    ASSERT_FALSE(received().empty());
    EXPECT_TRUE(received().back() == SimulatedDisplay::picture(1, 8, 128));
    EXPECT_EQ(logs.count_containing("The desktop switched the virtual output off: no frames are sent until it is on again."), 1);
    EXPECT_EQ(logs.count_containing("The desktop switched the virtual output on again: frames are sent."), 1);
    EXPECT_EQ(desktop_record.output_switched_off, 1);
}

TEST_P(CaptureLoopOutputPower, AnOutputSwitchedOffBeforeItsFirstPictureSendsNoBlackPicture) {
    // Switched off right after the mode is set: nothing is drawn and nothing is sent.
    SimulatedDisplay display(clock, {.picture_rate = 0,
                                     .power_switches = {{200ms, false, GetParam()}}});
    EvdiManager manager(32, 8, system(display, clock));
    ASSERT_TRUE(run(manager, 30, 3s));
    EXPECT_TRUE(display.grabbed_pictures().empty());
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(manager.stats().frames_sent, 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureLoopOutputPower, ::testing::Values(DisplayEvent::Kind::dpms, DisplayEvent::Kind::crtc_state),
                         [](const auto& info) { return info.param == DisplayEvent::Kind::dpms ? "dpms" : "crtc_state"; });

struct DeviceFailure {
    const char* name;
    SimulatedDisplayConfig config;
    const char* version;
    const char* message;
};

class CaptureLoopDeviceFailures : public CaptureLoop, public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(CaptureLoopDeviceFailures, EndTheSessionBeforeAnythingIsConnected) {
    const DeviceFailure& c = GetParam();
    testing::write_file(root.path() / "sys" / "version", c.version);
    SimulatedDisplay display(clock, c.config);
    EvdiManager manager(640, 480, system(display, clock));
    const auto result = run(manager, 60, 1h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    for (const auto& call : display.calls()) EXPECT_NE(call, "connect");
    EXPECT_TRUE(desktop_record.display_setups.empty());
    EXPECT_EQ(desktop_record.capture_ended, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureLoopDeviceFailures,
    ::testing::Values(
        DeviceFailure{"no_evdi_node", {.cards = {{0, DeviceStatus::unrecognized}}}, "1.14.1",
                      "No EVDI device node found. Make sure evdi kernel module is loaded (options evdi initial_device_count=1)"},
        DeviceFailure{"outdated_module", {}, "1.8.0", "Failed to open EVDI device: KernelModuleOutdated"},
        DeviceFailure{"missing_module_version", {}, "", "Failed to open EVDI device: KernelModuleNotInstalled"},
        DeviceFailure{"open_fails", {.open_fails = true}, "1.14.1", "Failed to open EVDI device: Unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShippedDesktopLink, TheEndOfACaptureLoopMakesTheNextGnomeSessionWaitAgain) {
    output::GNOME_INITIAL_CONFIG_APPLIED = true;
    const DesktopLink link = real_desktop_link();
    ASSERT_TRUE(link.capture_ended);
    link.capture_ended();
    EXPECT_FALSE(output::GNOME_INITIAL_CONFIG_APPLIED.load());
}

TEST(ShippedDesktopLink, AnOutputSwitchedOffEndsThePlasmaLayoutWork) {
    const auto generation = output::KSCREEN_LAYOUT_GENERATION.load();
    const DesktopLink link = real_desktop_link();
    ASSERT_TRUE(link.output_switched_off);
    link.output_switched_off();
    EXPECT_NE(output::KSCREEN_LAYOUT_GENERATION.load(), generation);
}

}  // namespace
}  // namespace lumenfold::evdi_manager
