/*
 * Checks that TouchpadInhibitor, built over a directory of fixture event files, keeps open only
 * the touchpads and grabs and releases them through the port as requested. The fixture writes the
 * files before constructing the inhibitor because the scan happens in the constructor:
 * device_count and the "Found target device" logs exist right after creation. FixtureEvdevPort
 * logs each open, grab and close as a string such as "grab event1 1", and the tests move
 * ManualClock forward with sleep_for, so release times are checked to the millisecond. The last
 * two tests use the kernel port and the real clock instead.
 */
#include "daemon/inhibitor/touchpad_inhibitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "tests/inhibitor/fixture_evdev_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::inhibitor {
namespace {

using namespace std::chrono_literals;
using lumenfold::testing::FixtureEvdevPort;
using lumenfold::testing::LogCapture;
using lumenfold::testing::ManualClock;
using lumenfold::testing::TempDir;
using lumenfold::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order in which the directory yields its entries, restricted to `names`.
std::vector<std::string> in_directory_order(const std::filesystem::path& dir, const std::set<std::string>& names) {
    // directory_iterator gives no set order, so expected orders are built by the same walk instead
    // of assuming event1 before event4; the walk does not descend into subdirectories such as
    // by-id.
    std::vector<std::string> ordered;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (names.contains(entry.path().filename().string())) ordered.push_back(entry.path().filename().string());
    }
    return ordered;
}

class TouchpadInhibitorTest : public ::testing::Test {
protected:
    // event5 names a keyboard with a touchpad and event2 the daemon's own mouse; the tests expect
    // both to be left alone.
    TouchpadInhibitorTest() {
        write_file(dir_.path() / "event0", "AT Translated Set 2 keyboard");
        write_file(dir_.path() / "event1", "SynPS/2 Synaptics TouchPad");
        write_file(dir_.path() / "event2", "LumenFold Mouse");
        write_file(dir_.path() / "event3", "Logitech USB Optical Mouse");
        write_file(dir_.path() / "event4", "ELAN0501:00 04F3:3060 Touchpad");
        write_file(dir_.path() / "event5", "Logitech K400 Keyboard with Touchpad");
        write_file(dir_.path() / "mice", "Mouse multiplexer");              // not an event device
        write_file(dir_.path() / "by-id" / "usb-event-mouse", "USB Mouse");  // below a subdirectory
        // The port lives in the fixture, outside any inhibitor, so its records and held grabs can
        // still be read after an inhibitor is destroyed.
        port_ = std::make_shared<FixtureEvdevPort>();
    }

    std::vector<std::string> grabs() const { return port_->grabs(); }
    // Each call builds a new inhibitor, which scans dir_ again and issues fresh opens on the
    // shared port.
    TouchpadInhibitor inhibitor() { return TouchpadInhibitor(dir_.path(), port_, clock_); }

    TempDir dir_;
    std::shared_ptr<FixtureEvdevPort> port_;
    ManualClock clock_;
};

TEST_F(TouchpadInhibitorTest, HoldsOnlyTheTouchpadsInDirectoryOrder) {
    LogCapture logs;
    TouchpadInhibitor touchpads = inhibitor();
    // Two of the six event files count: event1 and event4.
    EXPECT_EQ(touchpads.device_count(), 2u);
    EXPECT_FALSE(touchpads.inhibited());
    EXPECT_THAT(grabs(), IsEmpty());  // nothing grabbed at creation

    const auto targets = in_directory_order(dir_.path(), {"event1", "event4"});
    std::vector<std::string> expected_logs;
    for (const auto& name : targets) {
        expected_logs.push_back(std::string("TouchpadInhibitor: Found target device: ") +
                                (name == "event1" ? "SynPS/2 Synaptics TouchPad" : "ELAN0501:00 04F3:3060 Touchpad"));
    }
    // Equality rather than containment: construction logs nothing besides the two target lines.
    EXPECT_EQ(logs.messages(), expected_logs);

    // The keyboards, the host's mouse and the daemon's own mouse were closed at once; "mice" was
    // never opened.
    for (const char* closed : {"close event0", "close event2", "close event3", "close event5"})
        EXPECT_THAT(port_->calls(), ::testing::Contains(closed));
    EXPECT_THAT(port_->calls(), ::testing::Not(::testing::Contains("open mice")));
    EXPECT_THAT(port_->calls(), ::testing::Not(::testing::Contains("open usb-event-mouse")));

    // Grabs are exclusive, shown by the trailing 1, and come in scan order; both files stay held
    // afterwards.
    touchpads.inhibit(true);
    std::vector<std::string> expected_grabs;
    for (const auto& name : targets) expected_grabs.push_back("grab " + name + " 1");
    EXPECT_EQ(grabs(), expected_grabs);
    EXPECT_EQ(port_->held(), (std::set<std::string>{"event1", "event4"}));
}

// Contacts keep the touchpads held; one second after the last one they are let go.
TEST_F(TouchpadInhibitorTest, ReleasesOneSecondAfterTheLastContact) {
    TouchpadInhibitor touchpads = inhibitor();
    // No grab yet, so there is no deadline and release_if_idle has nothing to let go.
    EXPECT_EQ(touchpads.time_until_release(), std::nullopt);
    touchpads.release_if_idle();  // nothing held: nothing to release
    EXPECT_THAT(grabs(), IsEmpty());

    // The first contact grabs both touchpads and sets the deadline one second ahead.
    touchpads.contact();
    EXPECT_EQ(port_->held().size(), 2u);
    EXPECT_EQ(touchpads.time_until_release(), std::optional<Clock::duration>(1s));
    clock_.sleep_for(600ms);
    touchpads.contact();  // a move: no second grab, the delay starts again
    EXPECT_EQ(grabs().size(), 2u);
    // The deadline counts from the second contact: 1000 - 999 = 1ms remains, whereas 600 + 999 ms
    // after the first contact would already be past a deadline counted from it.
    clock_.sleep_for(999ms);
    EXPECT_EQ(touchpads.time_until_release(), std::optional<Clock::duration>(1ms));
    // Before the deadline release_if_idle keeps both grabs.
    touchpads.release_if_idle();
    EXPECT_TRUE(touchpads.inhibited());
    EXPECT_EQ(port_->held().size(), 2u);

    // At exactly the deadline (0s remaining) release_if_idle lets go, issuing a non-exclusive
    // "grab ... 0" call for each touchpad.
    clock_.sleep_for(1ms);
    EXPECT_EQ(touchpads.time_until_release(), std::optional<Clock::duration>(0s));
    touchpads.release_if_idle();
    EXPECT_FALSE(touchpads.inhibited());
    EXPECT_THAT(port_->held(), IsEmpty());
    EXPECT_EQ(touchpads.time_until_release(), std::nullopt);
    EXPECT_THAT(grabs(), ::testing::UnorderedElementsAre("grab event1 1", "grab event4 1", "grab event1 0", "grab event4 0"));

    touchpads.contact();  // the next touch grabs again
    EXPECT_EQ(port_->held().size(), 2u);
}

TEST_F(TouchpadInhibitorTest, RepeatedRequestsIssueNoKernelCalls) {
    TouchpadInhibitor inhibitor = this->inhibitor();
    inhibitor.inhibit(false);  // fresh: already released
    EXPECT_THAT(grabs(), IsEmpty());
    inhibitor.inhibit(true);
    inhibitor.inhibit(true);
    // The second inhibit(true) adds nothing: two grabs, one per touchpad.
    EXPECT_EQ(grabs().size(), 2u);
    inhibitor.inhibit(false);
    inhibitor.inhibit(false);
    const auto all = grabs();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_THAT(port_->held(), IsEmpty());
    // The two calls after the grabs are both releases.
    EXPECT_THAT(std::vector(all.begin() + 2, all.end()), ::testing::Each(::testing::EndsWith(" 0")));
}

TEST_F(TouchpadInhibitorTest, ABusyDeviceWarnsAndTheOthersAreStillGrabbed) {
    // Marks event1 as held by another program, so its exclusive grab fails with EBUSY.
    port_->grab_elsewhere("event1");
    TouchpadInhibitor inhibitor = this->inhibitor();
    // Logs are captured only from here, after construction, so the scan's "Found target device"
    // lines are not among the messages.
    LogCapture logs;
    inhibitor.inhibit(true);
    EXPECT_THAT(grabs(), ::testing::UnorderedElementsAre("grab event1 1", "grab event4 1"));
    EXPECT_EQ(port_->held(), std::set<std::string>{"event4"});
    // The warning carries the error's description, its number and its symbolic name.
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"TouchpadInhibitor: Failed to grab device: Device or resource busy (os error 16, EBUSY)"});
    EXPECT_EQ(logs.lines().at(0).level, "warning");

    // The flag moved on: the same request is not retried; a release tries every device again,
    // and the kernel refuses to let go of a grab that is not ours.
    inhibitor.inhibit(true);
    EXPECT_EQ(grabs().size(), 2u);
    // Releasing event1 fails with EINVAL, since its holder is the other program; this is logged
    // under the same "Failed to grab device" text, giving two such messages.
    inhibitor.inhibit(false);
    EXPECT_EQ(grabs().size(), 4u);
    EXPECT_EQ(logs.count_containing("Failed to grab device"), 2);
    // held() counts only this daemon's grabs, so event1's foreign hold does not show.
    EXPECT_THAT(port_->held(), IsEmpty());
}

TEST_F(TouchpadInhibitorTest, DroppingClosesEveryHeldDevice) {
    {
        TouchpadInhibitor inhibitor = this->inhibitor();
        inhibitor.contact();
        // Clearing after the contact leaves only what destruction does in the log.
        port_->clear_calls();
    }
    EXPECT_THAT(port_->calls(), ::testing::UnorderedElementsAre("close event1", "close event4"));  // no release requests
    EXPECT_THAT(port_->held(), IsEmpty());                                                        // closing ended the grabs
}

TEST_F(TouchpadInhibitorTest, UnopenableDevicesAreSkipped) {
    // Opening either touchpad fails with EACCES; construction still succeeds and simply counts no
    // devices.
    port_->unopenable = {"event1", "event4"};
    TouchpadInhibitor inhibitor = this->inhibitor();
    EXPECT_EQ(inhibitor.device_count(), 0u);
}

TEST(TouchpadInhibitor, WithoutAReadableDirectoryItOnlyKeepsItsFlag) {
    TempDir dir;
    auto port = std::make_shared<FixtureEvdevPort>();
    ManualClock clock;
    // The directory does not exist, so nothing is scanned; inhibit still flips the flag and the
    // port records no call at all.
    TouchpadInhibitor inhibitor(dir.path() / "missing", port, clock);
    inhibitor.inhibit(true);
    EXPECT_TRUE(inhibitor.inhibited());
    inhibitor.inhibit(false);
    EXPECT_FALSE(inhibitor.inhibited());
    EXPECT_THAT(port->calls(), IsEmpty());
}

TEST(TouchpadInhibitor, KernelBindingSkipsNodesThatAreNotInputDevices) {
    // Plain files open, but EVIOCGNAME fails on them.
    TempDir dir;
    write_file(dir.path() / "event0", "SynPS/2 Synaptics TouchPad");
    TouchpadInhibitor inhibitor(dir.path(), kernel_evdev_port(), real_clock());
    // The scan skips the plain file, leaving no devices.
    EXPECT_EQ(inhibitor.device_count(), 0u);

    auto file = kernel_evdev_port()->open_read_only(dir.path() / "event0");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)->name().error().value(), ENOTTY);
    // A grab on a plain file also fails with ENOTTY, and a missing node fails to open with ENOENT.
    EXPECT_EQ((*file)->grab(true).value(), ENOTTY);
    EXPECT_EQ(kernel_evdev_port()->open_read_only(dir.path() / "event9").error().value(), ENOENT);
}

TEST(InhibitTarget, MatchesTouchpadsButNeverMiceKeyboardsOrTheDaemonsOwnDevices) {
    // Unlike the fixture port's name(), which keeps the last byte free, this copies up to the
    // whole buffer, so a 256-byte name fills it with no zero byte after it.
    auto buffer = [](std::string_view name) {
        DeviceNameBuffer b{};
        std::memcpy(b.data(), name.data(), std::min(name.size(), b.size()));
        return b;
    };
    // The expectations ignore case (TouchPad, Touchpad, TOUCHPAD) and reject names that also
    // mention a mouse or keyboard, as well as the daemon's own devices whatever their case.
    const std::pair<std::string, bool> cases[] = {
        {"SynPS/2 Synaptics TouchPad", true},
        {"ELAN0501:00 04F3:3060 Touchpad", true},
        {"ELAN0501:00 04F3:3060 Mouse", false},  // the same touchpad's mouse node
        {"Logitech USB Optical MOUSE", false},
        {"Logitech K400 Keyboard with Touchpad", false},
        {"LumenFold Mouse", false},
        {"lumenfold touchpad", false},
        {"AT Translated Set 2 keyboard", false},
        {"LumenFold Touchscreen", false},
        {"Touch\xff\xfepad", false},  // invalid bytes are replaced: no longer the word
        {std::string(248, 'x') + "TOUCHPAD", true},  // the word in the last of the 256 bytes
    };
    // Streaming name tags a failed expectation with the case that broke it.
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_inhibit_target(buffer(name)), expected) << name;
}

}  // namespace
}  // namespace lumenfold::inhibitor
