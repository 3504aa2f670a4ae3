// The shipped libevdi binding (its event worker, bounded queue and callbacks) running against a
// fake of libevdi's C functions that keeps the kernel's rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/libevdi_functions.h"
#include "daemon/evdi_manager/pixel_format.h"
#include "tests/support/fake_libevdi.h"
#include "tests/support/simulated_display.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeLibevdi;
using Kind = DisplayEvent::Kind;

constexpr auto kGenerous = 10s;  // events arrive within milliseconds; a loaded machine may take longer

// Takes the next event, failing the test when none arrives within the generous bound.
DisplayEvent next(DisplayHandle& handle) {
    DisplayEvent event;
    EXPECT_EQ(handle.next_event(kGenerous, event), EventWait::event);
    return event;
}

class LibevdiBinding : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    // An opened handle on card 1, connected with the session's EDID, its events started.
    std::unique_ptr<DisplayHandle> connected(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
        auto handle = driver->open(1);
        EXPECT_NE(handle, nullptr);
        if (!handle) return nullptr;
        handle->connect(generate_custom_edid(width, height, fps), width * height);
        EXPECT_TRUE(handle->start_events());
        return handle;
    }

    FakeLibevdi fake;
    std::unique_ptr<DisplayDriver> driver = make_libevdi_driver(fake.functions());
};

TEST_F(LibevdiBinding, ReportsTheDeviceStatusAndTheLibraryVersion) {
    EXPECT_EQ(driver->check_device(1), DeviceStatus::available);
    EXPECT_EQ(driver->check_device(7), DeviceStatus::not_present);
    const auto version = driver->library_version();
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 12);
}

TEST_F(LibevdiBinding, AConnectionSwitchesTheMonitorOnAndSetsTheEdidsMode) {
    auto handle = connected(2560, 1600, 144);
    const DisplayEvent dpms = next(*handle);
    EXPECT_EQ(dpms.kind, Kind::dpms);
    EXPECT_EQ(dpms.value, 0);  // on
    const DisplayEvent crtc = next(*handle);
    EXPECT_EQ(crtc.kind, Kind::crtc_state);
    EXPECT_EQ(crtc.value, 0);  // DRM_MODE_DPMS_ON
    const DisplayEvent mode = next(*handle);
    ASSERT_EQ(mode.kind, Kind::mode_changed);
    EXPECT_EQ(mode.mode.width, 2560);
    EXPECT_EQ(mode.mode.height, 1600);
    EXPECT_EQ(mode.mode.refresh_rate, 144);
    EXPECT_EQ(mode.mode.bits_per_pixel, 32);
    EXPECT_EQ(mode.mode.pixel_format, pixel_format::XRGB8888);
    EXPECT_EQ(fake.edid(), generate_custom_edid(2560, 1600, 144));
}

// The pixel area limit given at connection bounds the modes the kernel offers.
TEST_F(LibevdiBinding, AModeAboveThePixelAreaLimitIsNotOffered) {
    auto handle = driver->open(1);
    ASSERT_NE(handle, nullptr);
    handle->connect(generate_custom_edid(1920, 1080, 60), 1280 * 720);
    ASSERT_TRUE(handle->start_events());
    next(*handle);
    next(*handle);
    const DisplayEvent mode = next(*handle);
    ASSERT_EQ(mode.kind, Kind::mode_changed);
    EXPECT_EQ(mode.mode.width, 1024);
    EXPECT_EQ(mode.mode.height, 768);
}

TEST_F(LibevdiBinding, CursorAndPowerEventsArriveInOrderWithTheirValues) {
    auto handle = connected(64, 32, 60);
    for (int i = 0; i < 3; ++i) next(*handle);
    fake.send_cursor_set(3, 4, true);
    fake.send_cursor_move(10, 20);
    fake.send_dpms(3);
    fake.send_crtc_state(0);
    std::vector<Kind> kinds;
    std::vector<int> values;
    for (int i = 0; i < 4; ++i) {
        const DisplayEvent event = next(*handle);
        kinds.push_back(event.kind);
        values.push_back(event.value);
    }
    EXPECT_THAT(kinds, ElementsAre(Kind::cursor_set, Kind::cursor_move, Kind::dpms, Kind::crtc_state));
    EXPECT_EQ(values[2], 3);  // off
    EXPECT_EQ(values[3], 0);
}

// Nobody takes events for a while: the queue fills and the worker waits for room instead of
// dropping any, so every event is still delivered, in order.
TEST_F(LibevdiBinding, AFullQueueHoldsTheWorkerBackAndLosesNothing) {
    auto handle = connected(64, 32, 60);
    constexpr int kMoves = 5 * static_cast<int>(kEventQueueCapacity);
    for (int i = 0; i < kMoves; ++i) fake.send_cursor_move(i, 0);
    // One more than the queue holds has left the kernel: the worker waits for room with it.
    ASSERT_TRUE(fake.wait_dispatched(kEventQueueCapacity + 1, kGenerous));
    for (int i = 0; i < 3; ++i) next(*handle);
    for (int i = 0; i < kMoves; ++i) ASSERT_EQ(next(*handle).kind, Kind::cursor_move) << i;
    DisplayEvent none;
    EXPECT_EQ(handle->next_event(10ms, none), EventWait::timeout);
}

// Stopping while the worker waits for room in a full queue ends it promptly.
TEST_F(LibevdiBinding, StopFreesAWorkerBlockedOnAFullQueue) {
    auto handle = connected(64, 32, 60);
    for (int i = 0; i < 4 * static_cast<int>(kEventQueueCapacity); ++i) fake.send_cursor_move(i, 0);
    ASSERT_TRUE(fake.wait_dispatched(kEventQueueCapacity + 1, kGenerous));  // the queue is full, the worker waits
    const auto started = std::chrono::steady_clock::now();
    handle->stop_events();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kGenerous);
    DisplayEvent event;
    EXPECT_EQ(handle->next_event(10ms, event), EventWait::closed);
    handle.reset();
    EXPECT_FALSE(fake.handle_open());
}

// The capture thread's sequence with two registered buffers: an update that is ready at once is
// grabbed straight away; one that is not is grabbed after its update-ready event.
TEST_F(LibevdiBinding, GrabsFillTheBufferTheRequestArmed) {
    constexpr int kWidth = 64, kHeight = 32, kStride = kWidth * 4;
    auto handle = connected(kWidth, kHeight, 60);
    for (int i = 0; i < 3; ++i) next(*handle);
    std::vector<std::uint8_t> first(kStride * kHeight), second(kStride * kHeight);
    DamageRect rects[kMaxDamageRects];
    handle->register_buffer({.id = 7, .memory = first.data(), .width = kWidth, .height = kHeight, .stride = kStride});
    handle->register_buffer({.id = 9, .memory = second.data(), .width = kWidth, .height = kHeight, .stride = kStride});

    fake.draw();
    ASSERT_TRUE(handle->request_update(7));  // a picture nobody has grabbed yet
    ASSERT_EQ(handle->grab_pixels(rects, kMaxDamageRects), 1);
    EXPECT_EQ(first, testing::SimulatedDisplay::picture(1, kHeight, kStride));
    EXPECT_EQ(rects[0].x2, kWidth);
    EXPECT_EQ(rects[0].y2, kHeight);

    ASSERT_FALSE(handle->request_update(9));  // nothing new on screen: wait for the compositor
    fake.draw();
    const DisplayEvent ready = next(*handle);
    ASSERT_EQ(ready.kind, Kind::update_ready);
    EXPECT_EQ(ready.buffer_id, 9);
    ASSERT_EQ(handle->grab_pixels(rects, kMaxDamageRects), 1);
    EXPECT_EQ(second, testing::SimulatedDisplay::picture(2, kHeight, kStride));
    EXPECT_EQ(first, testing::SimulatedDisplay::picture(1, kHeight, kStride));  // untouched

    handle->unregister_buffer(7);
    handle->unregister_buffer(9);
    handle->disconnect();
    handle.reset();
    EXPECT_THAT(fake.calls(), ElementsAre("open 1", "connect", "register 7", "register 9", "request 7", "grab 7", "request 9",
                                          "grab 9", "unregister 7", "unregister 9", "disconnect", "close"));
}

// libevdi writes as many damage rectangles as the kernel reports, up to its limit: the binding
// hands over only what the caller has room for and still tells the full count.
TEST(LibevdiBindingDamage, ManyRectanglesAreCutToTheCallersRoom) {
    FakeLibevdi fake({.damage_rects = kMaxDamageRects});
    auto driver = make_libevdi_driver(fake.functions());
    auto handle = driver->open(1);
    ASSERT_NE(handle, nullptr);
    handle->connect(generate_custom_edid(16, 8, 60), 16 * 8);
    std::vector<std::uint8_t> memory(16 * 4 * 8);
    handle->register_buffer({.id = 1, .memory = memory.data(), .width = 16, .height = 8, .stride = 64});
    fake.draw();
    ASSERT_TRUE(handle->request_update(1));
    DamageRect rects[2];
    EXPECT_EQ(handle->grab_pixels(rects, 2), kMaxDamageRects);
    EXPECT_EQ(rects[1].x2, 16);
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST(LibevdiBindingOpen, ACardThatIsNotEvdiGivesNoHandle) {
    FakeLibevdi fake({.cards = {{0, UNRECOGNIZED}, {1, AVAILABLE}}});
    auto driver = make_libevdi_driver(fake.functions());
    EXPECT_EQ(driver->check_device(0), DeviceStatus::unrecognized);
    EXPECT_EQ(driver->open(0), nullptr);
    EXPECT_NE(driver->open(1), nullptr);
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace lumenfold::evdi_manager
