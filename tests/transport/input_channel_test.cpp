// The input half of a streaming connection: records from the client become touches, pen
// contacts and scrolls; lifts are held back 150 ms; a preset request is stored and ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <asio/co_spawn.hpp>

#include <mutex>

#include "common/config/config.h"
#include "common/profiles/device_profiles.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/input_channel.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/uinput/recording_uinput_port.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;
using protocol::PresetRequest;
using protocol::ScrollInput;
using protocol::TouchInput;
using testing::eventually;
using ::testing::ElementsAre;
using Steady = std::chrono::steady_clock;

constexpr int kTouchscreen = 1;  // uinput files in creation order
constexpr int kMouse = 3;

class RecordingGuards final : public InputGuards {
public:
    struct Calls {
        std::mutex mutex;
        std::vector<bool> inhibits;
        std::vector<Steady::time_point> times;
    };
    explicit RecordingGuards(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
    void inhibit(bool on) override {
        std::lock_guard lock(calls_->mutex);
        calls_->inhibits.push_back(on);
        calls_->times.push_back(Steady::now());
    }

private:
    std::shared_ptr<Calls> calls_;
};

TouchInput contact(std::uint32_t x, std::uint32_t y) { return TouchInput{.contact = true, .x = x, .y = y, .pressure = 1.0f}; }
TouchInput lift(std::uint32_t x, std::uint32_t y) { return TouchInput{.contact = false, .x = x, .y = y}; }

class InputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        touch_mapping::IS_MIRROR_MODE = false;
        touch_mapping::TOUCH_DESKTOP_W = 0;
        touch_mapping::TOUCH_DESKTOP_H = 0;
    }

    InputChannelEnvironment environment() {
        return InputChannelEnvironment{
            .create_device =
                [this](std::uint32_t w, std::uint32_t h, std::uint32_t mw, std::uint32_t mh) {
                    return uinput::UinputDevice::create(w, h, mw, mh,
                                                        uinput::UinputEnvironment{.port = port_,
                                                                                  .primary_logical_resolution = [] { return geometry::DisplaySize{1920, 1080}; },
                                                                                  .user_home = [this] { return home_.path(); },
                                                                                  .clock = &real_clock()});
                },
            .start_input_mapping = [this] { ++mappings_started_; },
            .create_guards = [this]() -> std::unique_ptr<InputGuards> { return std::make_unique<RecordingGuards>(calls_); },
            .config_file = [this] { return config::config_path_for_home(home_.path()); },
        };
    }

    // Starts the loop for a 1920 x 1080 session whose client area is also 1920 x 1080.
    void start() {
        asio::co_spawn(strand_,
                       handle_uinput_loop(std::move(connection_.daemon_side), InputChannelClient{"Tab S9", 1920, 1080, 1920, 1080},
                                          environment()),
                       [this](std::exception_ptr) { done_ = true; });
    }

    void send(const protocol::InputMessage& message) { ASSERT_TRUE(connection_.client.send_input(message)); }

    std::vector<bool> inhibits() {
        std::lock_guard lock(calls_->mutex);
        return calls_->inhibits;
    }
    std::size_t inhibit_count() { return inhibits().size(); }

    // Closes the client side and waits for the loop to end; only then is the recorder read.
    void finish() {
        connection_.client.close();
        ASSERT_TRUE(eventually([this] { return done_.load(); }));
    }

    // Each touchscreen report as "down x,y", "move x,y" or "up x,y".
    std::vector<std::string> touch_reports() {
        std::vector<std::string> described;
        for (const auto& report : port_->reports(kTouchscreen)) {
            std::int32_t x = -1, y = -1;
            std::string kind = "move";
            for (const auto& record : report) {
                if (record.type == EV_ABS && record.code == ABS_MT_POSITION_X) x = record.value;
                if (record.type == EV_ABS && record.code == ABS_MT_POSITION_Y) y = record.value;
                if (record.type == EV_ABS && record.code == ABS_MT_TRACKING_ID) kind = record.value < 0 ? "up" : "down";
            }
            described.push_back(kind + " " + std::to_string(x) + "," + std::to_string(y));
        }
        return described;
    }

    testing::IoThread io_;
    asio::strand<asio::io_context::executor_type> strand_ = io_.strand();
    testing::LoopbackConnection connection_ = testing::connect_loopback(strand_);
    std::shared_ptr<testing::RecordingUinputPort> port_ = std::make_shared<testing::RecordingUinputPort>();
    std::shared_ptr<RecordingGuards::Calls> calls_ = std::make_shared<RecordingGuards::Calls>();
    testing::TempDir home_;
    std::atomic<int> mappings_started_{0};
    std::atomic<bool> done_{false};
};

TEST_F(InputChannelTest, TapReleasesOneHundredFiftyMillisecondsAfterTheLift) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    const auto lift_sent = Steady::now();
    ASSERT_TRUE(eventually([this] { return inhibit_count() == 2; }));
    {
        std::lock_guard lock(calls_->mutex);
        EXPECT_GE(calls_->times[1] - lift_sent, 120ms);  // held back, not sent at once
    }
    finish();
    EXPECT_THAT(inhibits(), ElementsAre(true, false));
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "up 100,200"));
    EXPECT_EQ(mappings_started_.load(), 1);
}

TEST_F(InputChannelTest, NearbyContactRightAfterALiftContinuesTheTouch) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    std::this_thread::sleep_for(20ms);  // well inside the 150 ms a lift is held back
    send(contact(110, 200));
    std::this_thread::sleep_for(300ms);  // longer than the debounce: nothing pending any more
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "move 110,200"));
    EXPECT_THAT(inhibits(), ElementsAre(true, true));
}

TEST_F(InputChannelTest, DistantContactRightAfterALiftSendsTheLiftFirst) {
    start();
    send(contact(10, 10));
    send(lift(10, 10));
    std::this_thread::sleep_for(20ms);  // well inside the 150 ms a lift is held back
    send(contact(1910, 1070));  // more than 2000 units away
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 10,10", "up 10,10", "down 1910,1070"));
}

TEST_F(InputChannelTest, SecondLiftFlushesTheFirstAndIsItselfHeldBack) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    send(lift(500, 600));
    ASSERT_TRUE(eventually([this] { return inhibit_count() == 3; }));
    finish();
    // Contact, the first lift flushed by the second, the second lift after its time-out.
    EXPECT_THAT(inhibits(), ElementsAre(true, false, false));
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "up 100,200"));
}

TEST_F(InputChannelTest, ScrollFlagMakesAContactRecordAScroll) {
    testing::LogCapture logs;
    start();
    protocol::InputRecordBytes record = protocol::encode_input(ScrollInput{0, 120});
    record[0] = protocol::kActionContact;  // a scroll even with the contact action
    ASSERT_TRUE(connection_.client.send(record));
    ASSERT_TRUE(eventually([&] { return logs.contains("Received scroll event: h=0, v=120"); }));
    finish();
    EXPECT_TRUE(touch_reports().empty());
    EXPECT_FALSE(port_->reports(kMouse).empty());
    EXPECT_TRUE(inhibits().empty());
}

TEST_F(InputChannelTest, RecordSplitAcrossTheDebounceTimeoutIsNotLost) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    const auto record = protocol::encode_input(contact(900, 700));
    ASSERT_TRUE(connection_.client.send(std::span(record).first(5)));
    ASSERT_TRUE(eventually([this] { return inhibit_count() == 2; }));  // the lift timed out meanwhile
    ASSERT_TRUE(connection_.client.send(std::span(record).subspan(5)));
    ASSERT_TRUE(eventually([this] { return inhibit_count() == 3; }));
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "up 100,200", "down 900,700"));
}

TEST_F(InputChannelTest, PresetRequestStoresTheRecommendationAndEndsTheLoop) {
    config::Config settings;
    config::DeviceSetting device{.model = "Tab S9", .ip = "10.0.0.5", .width = 1280, .height = 800};
    device.max_width = 2560;
    device.max_height = 1600;
    device.max_fps = 120;
    settings.devices = {device};
    const auto file = config::config_path_for_home(home_.path());
    ASSERT_TRUE(config::save_config_to(settings, file));
    start();
    send(PresetRequest{});
    ASSERT_TRUE(eventually([this] { return done_.load(); }));
    const auto stored = config::load_config_from(file).devices.at(0);
    const auto recommended = profiles::get_recommendation(device);
    EXPECT_EQ(stored.width, recommended.width);
    EXPECT_EQ(stored.height, recommended.height);
    EXPECT_EQ(stored.fps, recommended.fps);
    EXPECT_NE(stored, device);
}

TEST_F(InputChannelTest, PresetRequestFromAnUnknownModelChangesNothingButStillEnds) {
    const auto file = config::config_path_for_home(home_.path());
    start();
    send(PresetRequest{});
    ASSERT_TRUE(eventually([this] { return done_.load(); }));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(InputChannelTest, DeviceThatCannotBeCreatedEndsTheLoopAtOnce) {
    testing::LogCapture logs;
    port_->state->failing_opens[1] = EACCES;
    start();
    ASSERT_TRUE(eventually([this] { return done_.load(); }));
    EXPECT_EQ(logs.count_containing("Failed to create uinput device: "), 1);
    EXPECT_EQ(mappings_started_.load(), 0);
}

}  // namespace
}  // namespace lumenfold::transport::wifi
