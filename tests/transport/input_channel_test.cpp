// The input half of a streaming connection: records from the client become touches, pen
// contacts and scrolls; lifts are held back 150 ms; a preset request is stored and ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <mutex>

#include "common/config/config.h"
#include "common/profiles/device_profiles.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/inhibitor/touchpad_inhibitor.h"
#include "daemon/transport/wifi/input_channel.h"
#include "tests/inhibitor/fixture_evdev_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/manual_clock.h"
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

// The real touchpad inhibitor on a host whose only touchpad is fixture device "event1".
class FixtureGuards final : public InputGuards {
public:
    FixtureGuards(const std::filesystem::path& input_dir, std::shared_ptr<testing::FixtureEvdevPort> port, Clock& clock)
        : touchpads_(input_dir, std::move(port), clock) {}
    void contact() override { touchpads_.contact(); }
    std::optional<Steady::duration> time_until_release() override { return touchpads_.time_until_release(); }
    void release_if_idle() override { touchpads_.release_if_idle(); }

private:
    inhibitor::TouchpadInhibitor touchpads_;
};

TouchInput contact(std::uint32_t x, std::uint32_t y) { return TouchInput{.contact = true, .x = x, .y = y, .pressure = 1.0f}; }
TouchInput lift(std::uint32_t x, std::uint32_t y) { return TouchInput{.contact = false, .x = x, .y = y}; }

class InputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_file(input_dir_.path() / "event0", "AT Translated Set 2 keyboard");
        testing::write_file(input_dir_.path() / "event1", "SynPS/2 Synaptics TouchPad");
        testing::write_file(input_dir_.path() / "event2", "Logitech USB Optical Mouse");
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
            .create_guards = [this]() -> std::unique_ptr<InputGuards> {
                return std::make_unique<FixtureGuards>(input_dir_.path(), evdev_, clock_);
            },
            .config_file = [this] { return config::config_path_for_home(home_.path()); },
            .clock = &clock_,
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

    bool touchpad_held() { return evdev_->held().contains("event1"); }

    // Moves the channel's clock on by `step` at a time until `condition` holds. The loop looks at
    // the clock when its wait ends (at the latest when the window it waits for would have
    // closed in real time), so this takes at most about a second of real time.
    bool as_time_passes(const std::function<bool()>& condition, Clock::duration step) {
        return eventually([&] {
            if (condition()) return true;
            clock_.sleep_for(step);
            return false;
        }, 10s);
    }
    // Whether the touchscreen has reported `report` so far; read on the loop's strand, where the
    // recorder is written, so that it can be asked while the loop runs.
    bool has_report(const std::string& report) {
        std::promise<bool> found;
        asio::post(strand_, [&] {
            const auto reports = touch_reports();
            found.set_value(std::find(reports.begin(), reports.end(), report) != reports.end());
        });
        return found.get_future().get();
    }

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

    testing::ManualClock clock_;  // outlives the loop
    testing::IoThread io_;
    asio::strand<asio::io_context::executor_type> strand_ = io_.strand();
    testing::LoopbackConnection connection_ = testing::connect_loopback(strand_);
    std::shared_ptr<testing::RecordingUinputPort> port_ = std::make_shared<testing::RecordingUinputPort>();
    std::shared_ptr<testing::FixtureEvdevPort> evdev_ = std::make_shared<testing::FixtureEvdevPort>();
    testing::TempDir input_dir_;
    testing::TempDir home_;
    std::atomic<int> mappings_started_{0};
    std::atomic<bool> done_{false};
};

TEST_F(InputChannelTest, TapReleasesOnceTheLiftIsDue) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    ASSERT_TRUE(eventually([this] { return touchpad_held(); }));
    ASSERT_TRUE(as_time_passes([this] { return !touchpad_held() && has_report("up 100,200"); }, 100ms));
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "up 100,200"));
    EXPECT_EQ(mappings_started_.load(), 1);
}

// Only the touchpad is grabbed, from the first contact until a second after the last one: moves
// keep it held, a lift does not let it go early.
TEST_F(InputChannelTest, TouchpadIsHeldUntilASecondAfterTheLastContact) {
    start();
    send(contact(100, 200));
    ASSERT_TRUE(eventually([this] { return touchpad_held(); }));
    send(contact(120, 200));
    send(contact(140, 200));
    ASSERT_TRUE(eventually([this] { return has_report("move 140,200"); }));  // the last contact is in
    send(lift(140, 200));
    clock_.sleep_for(999ms);
    // Time passes only when the test moves the clock: the hold cannot have ended yet.
    EXPECT_TRUE(touchpad_held());
    clock_.sleep_for(1ms);
    ASSERT_TRUE(eventually([this] { return !touchpad_held(); }, 10s));
    ASSERT_TRUE(as_time_passes([this] { return has_report("up 140,200"); }, 100ms));
    EXPECT_EQ(evdev_->grabs(), (std::vector<std::string>{"grab event1 1", "grab event1 0"}));
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "move 120,200", "move 140,200", "up 140,200"));
}

TEST_F(InputChannelTest, NearbyContactRightAfterALiftContinuesTheTouch) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    clock_.sleep_for(20ms);  // well inside the 150 ms a lift is held back
    send(contact(110, 200));
    // Long after the debounce, and the touchpad's second: no lift was left behind.
    ASSERT_TRUE(eventually([this] { return has_report("move 110,200"); }));
    ASSERT_TRUE(as_time_passes([this] { return !touchpad_held(); }, 100ms));
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "move 110,200"));
    EXPECT_EQ(evdev_->grabs(), (std::vector<std::string>{"grab event1 1", "grab event1 0"}));  // held once, for the whole touch
}

TEST_F(InputChannelTest, DistantContactRightAfterALiftSendsTheLiftFirst) {
    start();
    send(contact(10, 10));
    send(lift(10, 10));
    clock_.sleep_for(20ms);  // well inside the 150 ms a lift is held back
    send(contact(1910, 1070));  // more than 2000 units away
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 10,10", "up 10,10", "down 1910,1070"));
}

// Coordinates a peer sends are any 32-bit values: far apart they must neither overflow the
// distance test nor leave the client area.
TEST_F(InputChannelTest, FarApartContactsAtTheExtremesStayInsideTheClientArea) {
    start();
    send(contact(0, 0));
    send(lift(0, 0));
    send(contact(4294967295u, 4294967295u));  // the lift is flushed: as far apart as it gets
    send(lift(4294967295u, 4294967295u));
    send(contact(0, 4294967295u));
    finish();
    EXPECT_THAT(touch_reports(), ElementsAre("down 0,0", "up 0,0", "down 1919,1079", "up 1919,1079", "down 0,1079"));
}

TEST_F(InputChannelTest, SecondLiftFlushesTheFirstAndIsItselfHeldBack) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    send(lift(500, 600));
    ASSERT_TRUE(eventually([this] { return touchpad_held(); }));
    ASSERT_TRUE(as_time_passes([this] { return !touchpad_held(); }, 100ms));  // both lifts are long due by then
    finish();
    // The first lift flushed by the second; the second, after its time-out, finds no finger down.
    EXPECT_THAT(touch_reports(), ElementsAre("down 100,200", "up 100,200"));
}

TEST_F(InputChannelTest, ScrollFlagMakesAContactRecordAScroll) {
    start();
    protocol::InputRecordBytes record = protocol::encode_input(ScrollInput{0, 120});
    record[0] = protocol::kActionContact;  // a scroll even with the contact action
    ASSERT_TRUE(connection_.client.send(record));
    finish();  // the record is handled before the end of the stream
    EXPECT_TRUE(touch_reports().empty());
    EXPECT_FALSE(port_->reports(kMouse).empty());
    EXPECT_TRUE(evdev_->grabs().empty());
}

// A client that floods scrolls, the extremes included, fills neither the info log (the daemon's
// log goes to disk) nor breaks the loop; every scroll still reaches the wheel.
TEST_F(InputChannelTest, ScrollFloodIsLoggedAtDebugOnly) {
    constexpr int kScrolls = 5000;
    testing::LogCapture logs;
    start();
    std::vector<std::uint8_t> flood;
    for (int i = 0; i < kScrolls; ++i) {
        const std::int32_t extreme = i % 2 == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
        const auto record = protocol::encode_input(ScrollInput{extreme, i % 3 == 0 ? extreme : 120});
        flood.insert(flood.end(), record.begin(), record.end());
    }
    ASSERT_TRUE(connection_.client.send(flood));
    finish();
    EXPECT_EQ(port_->reports(kMouse).size(), static_cast<std::size_t>(kScrolls));
    int above_debug = 0;
    for (const auto& line : logs.lines())
        if (line.message.starts_with("Received scroll event") && line.level != "debug") ++above_debug;
    EXPECT_EQ(above_debug, 0);
    EXPECT_EQ(logs.count_containing("Failed to inject scroll event"), 0);
}

TEST_F(InputChannelTest, RecordSplitAcrossTheDebounceTimeoutIsNotLost) {
    start();
    send(contact(100, 200));
    send(lift(100, 200));
    const auto record = protocol::encode_input(contact(900, 700));
    ASSERT_TRUE(connection_.client.send(std::span(record).first(5)));
    ASSERT_TRUE(eventually([this] { return touchpad_held(); }));
    // The touchpad is let go a second after the contact: the lift timed out long before.
    ASSERT_TRUE(as_time_passes([this] { return !touchpad_held() && has_report("up 100,200"); }, 100ms));
    ASSERT_TRUE(connection_.client.send(std::span(record).subspan(5)));
    ASSERT_TRUE(eventually([this] { return touchpad_held(); }));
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
