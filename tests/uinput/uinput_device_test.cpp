/*
 * Tests UinputDevice against the recording uinput binding, which logs each control request, stores
 * each accepted write and refuses what the kernel's uinput refuses. Each fixture test builds a
 * UinputEnvironment from the shared recorder, a counted primary-display callback, a temporary home
 * and a manual clock. It creates the touchscreen, pen tablet and mouse, which open as files 1, 2
 * and 3, then drives send_touch or send_scroll and compares the recorded requests or the decoded
 * records of each write call. The touch-mapping globals are reset before and after every fixture
 * test, and TearDown fails any test whose writes held events the device never announced.
 * Stand-alone tests check the recorder's kernel rules, the 24-byte record layout, finger tracking
 * ids, pen pressure, scroll accumulation and the error reports of the real kernel port.
 */
#include "daemon/uinput/uinput_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/log/log.h"
#include "daemon/touch_mapping/input_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/uinput/recording_uinput_port.h"

namespace lumenfold::uinput {
namespace {

using lumenfold::testing::LogCapture;
using lumenfold::testing::ManualClock;
using lumenfold::testing::RecordingUinputPort;
using lumenfold::testing::ScopedEnv;
using lumenfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The recorder numbers files by a counter of successful opens, starting at 1. Creation opens the
// touchscreen, then the pen tablet, then the mouse, which is the order expected_creation shows.
constexpr int kTouchscreen = 1;  // files in creation order
constexpr int kPen = 2;
constexpr int kMouse = 3;

// Short builders for expected records, each filling type, code and value. kSync is the record that
// closes each report in the expected lists.
InputEvent abs(std::uint16_t code, std::int32_t value) { return {EV_ABS, code, value}; }
InputEvent key(std::uint16_t code, std::int32_t value) { return {EV_KEY, code, value}; }
InputEvent rel(std::uint16_t code, std::int32_t value) { return {EV_REL, code, value}; }
const InputEvent kSync{EV_SYN, SYN_REPORT, 0};

// Resets the process-wide values around each test.
class ProcessWideValues {
public:
    // Resetting in both the constructor and the destructor means a test starts with zero offsets,
    // no desktop size, mirror mode off and the user-input flag clear, whatever an earlier test
    // left. Tests outside this fixture then find the same values.
    ProcessWideValues() { reset(); }
    ~ProcessWideValues() { reset(); }
    static void reset() {
        touch_mapping::TOUCH_OFFSET_X = 0;
        touch_mapping::TOUCH_OFFSET_Y = 0;
        touch_mapping::TOUCH_DESKTOP_W = 0;
        touch_mapping::TOUCH_DESKTOP_H = 0;
        touch_mapping::IS_MIRROR_MODE = false;
        touch_mapping::USER_INPUT_ACTIVE = false;
    }
};

// values_ is declared first, so the globals are reset before the recorder and the other members
// are built, and restored only after those are gone.
class UinputDeviceTest : public ::testing::Test {
protected:
    // The primary-display callback counts its calls in primary_queries_ and returns primary_ as it
    // is at that moment. A test can therefore change the display size between reports and see how
    // often the device asks for it.
    UinputEnvironment environment() {
        return {.port = port_,
                .primary_logical_resolution =
                    [this] {
                        ++primary_queries_;
                        return primary_;
                    },
                .user_home = [this] { return home_.path(); },
                .clock = &clock_};
    }

    // The position that a finger contact at (x, y) reports on a fresh 1920 x 1080 device.
    touch_mapping::TouchPoint first_finger_position(std::uint32_t max_width, std::uint32_t max_height, std::uint32_t x,
                                                    std::uint32_t y) {
        UinputDevice device = create(1920, 1080, max_width, max_height);
        EXPECT_TRUE(device.send_touch(true, x, y, false, false, 1.0f));
        // Record 0 of a finger-down report is the slot, and records 1 and 2 carry the mapped
        // position. The code checks confirm that layout before the values are read.
        const auto records = port_->events(kTouchscreen);
        EXPECT_EQ(records.at(1).code, ABS_MT_POSITION_X);
        EXPECT_EQ(records.at(2).code, ABS_MT_POSITION_Y);
        return {records.at(1).value, records.at(2).value};
    }

    // The defaults give a 1920 x 1080 device whose client area is also 1920 x 1080.
    UinputDevice create(std::uint32_t width = 1920, std::uint32_t height = 1080, std::uint32_t max_width = 1920,
                        std::uint32_t max_height = 1080) {
        auto device = UinputDevice::create(width, height, max_width, max_height, environment());
        EXPECT_TRUE(device.has_value()) << device.error().message;
        // The log is cleared so that later checks see only the requests made after creation.
        port_->state->requests.clear();
        return std::move(*device);
    }

    // The input core drops events of codes a device did not announce: no reader would see them.
    void TearDown() override { EXPECT_THAT(port_->state->unannounced, ::testing::IsEmpty()); }

    ProcessWideValues values_;
    // Every environment built by this fixture shares this recorder. Replacing it gives a fresh
    // recorder whose file numbers start again at 1.
    std::shared_ptr<RecordingUinputPort> port_ = std::make_shared<RecordingUinputPort>();
    // The primary-display size that the callback returns, read only where the device queries it
    // (mirror mode).
    DisplaySize primary_{1920, 1080};
    int primary_queries_ = 0;
    TempDir home_;
    ManualClock clock_;
};

// The full request log of a successful creation, taking the position-axis maxima as parameters;
// for example, 1919 and 1079 for a 1920 x 1080 device. ElementsAreArray compares element by
// element, so order matters. Each file announces event types and codes, then sets up its axes,
// then its identity, and only then is created. The mouse has no absolute axes, so only the first
// two devices depend on the parameters.
std::vector<std::string> expected_creation(std::int32_t max_x, std::int32_t max_y) {
    const std::string mx = std::to_string(max_x);
    const std::string my = std::to_string(max_y);
    return {
        // touchscreen: types, keys, property, axes, axis set-ups, identity, create
        "#1 open", "#1 UI_SET_EVBIT 1", "#1 UI_SET_EVBIT 3", "#1 UI_SET_KEYBIT 330", "#1 UI_SET_KEYBIT 325",
        "#1 UI_SET_PROPBIT 1", "#1 UI_SET_ABSBIT 47", "#1 UI_SET_ABSBIT 53", "#1 UI_SET_ABSBIT 54", "#1 UI_SET_ABSBIT 0",
        "#1 UI_SET_ABSBIT 1", "#1 UI_SET_ABSBIT 57", "#1 UI_ABS_SETUP 47 value=0 min=0 max=0 fuzz=0 flat=0 res=0",
        "#1 UI_ABS_SETUP 53 value=0 min=0 max=" + mx + " fuzz=0 flat=0 res=40",
        "#1 UI_ABS_SETUP 54 value=0 min=0 max=" + my + " fuzz=0 flat=0 res=40",
        "#1 UI_ABS_SETUP 0 value=0 min=0 max=" + mx + " fuzz=0 flat=0 res=40",
        "#1 UI_ABS_SETUP 1 value=0 min=0 max=" + my + " fuzz=0 flat=0 res=40",
        "#1 UI_ABS_SETUP 57 value=0 min=0 max=2147483647 fuzz=0 flat=0 res=0",
        "#1 UI_DEV_SETUP bus=0x0003 vendor=0x2506 product=0x0012 version=1 name=LumenFold Touchscreen", "#1 UI_DEV_CREATE",
        // pen tablet
        "#2 open", "#2 UI_SET_EVBIT 1", "#2 UI_SET_EVBIT 3", "#2 UI_SET_KEYBIT 330", "#2 UI_SET_KEYBIT 320",
        "#2 UI_SET_KEYBIT 331", "#2 UI_SET_ABSBIT 0", "#2 UI_SET_ABSBIT 1", "#2 UI_SET_ABSBIT 24",
        "#2 UI_ABS_SETUP 0 value=0 min=0 max=" + mx + " fuzz=0 flat=0 res=40",
        "#2 UI_ABS_SETUP 1 value=0 min=0 max=" + my + " fuzz=0 flat=0 res=40",
        "#2 UI_ABS_SETUP 24 value=0 min=0 max=1024 fuzz=0 flat=0 res=0",
        "#2 UI_DEV_SETUP bus=0x0003 vendor=0x2506 product=0x0010 version=1 name=LumenFold Stylus Tablet", "#2 UI_DEV_CREATE",
        // wheel mouse
        "#3 open", "#3 UI_SET_EVBIT 1", "#3 UI_SET_EVBIT 2", "#3 UI_SET_KEYBIT 272", "#3 UI_SET_KEYBIT 273",
        "#3 UI_SET_KEYBIT 274", "#3 UI_SET_RELBIT 8", "#3 UI_SET_RELBIT 6", "#3 UI_SET_RELBIT 11", "#3 UI_SET_RELBIT 12",
        "#3 UI_DEV_SETUP bus=0x0003 vendor=0x2506 product=0x0011 version=1 name=LumenFold Mouse", "#3 UI_DEV_CREATE"};
}

// The client area here is 2000 x 1200, yet the axis maxima are still 1919 and 1079, so only the
// device size sets the ranges. Outside mirror mode, creation never calls the primary-display
// callback.
TEST_F(UinputDeviceTest, CreatesTheThreeDevicesWithTheirIdentitiesAndAxes) {
    LogCapture logs;
    auto device = UinputDevice::create(1920, 1080, 2000, 1200, environment());
    ASSERT_TRUE(device.has_value()) << device.error().message;
    EXPECT_THAT(port_->state->requests, ElementsAreArray(expected_creation(1919, 1079)));
    EXPECT_THAT(logs.messages(), ElementsAre("Creating uinput virtual touchscreen",
                                             "Creating uinput virtual stylus tablet device with resolution 1920x1080",
                                             "Creating uinput virtual mouse device"));
    EXPECT_EQ(primary_queries_, 0);
}

// Zero width and height give axis maxima of 0 rather than -1, which the recorder accepts as a 0/0
// range. The pen tablet logs its resolution as 1x1.
TEST_F(UinputDeviceTest, ZeroSizedDeviceKeepsAxesAtZeroAndReportsPenResolutionOfOne) {
    LogCapture logs;
    auto device = UinputDevice::create(0, 0, 0, 0, environment());
    ASSERT_TRUE(device.has_value()) << device.error().message;
    EXPECT_THAT(port_->state->requests, ElementsAreArray(expected_creation(0, 0)));
    EXPECT_TRUE(logs.contains("Creating uinput virtual stylus tablet device with resolution 1x1"));
}

// In mirror mode, the primary display's 2560 x 1600 replaces the requested 1920 x 1080, both for
// device_size and for the axis maxima 2559 and 1599.
TEST_F(UinputDeviceTest, MirrorModeSizesTheDevicesLikeThePrimaryDisplay) {
    touch_mapping::IS_MIRROR_MODE = true;
    primary_ = {2560, 1600};
    auto device = UinputDevice::create(1920, 1080, 2000, 1200, environment());
    ASSERT_TRUE(device.has_value()) << device.error().message;
    EXPECT_EQ(device->device_size(), (DisplaySize{2560, 1600}));
    EXPECT_THAT(port_->state->requests, ElementsAreArray(expected_creation(2559, 1599)));
}

// Only one set of destroy requests appears when the scope ends, so the move left the devices with
// the moved-to value. The expected order destroys file 2, then 1, then 3. It closes them in the
// same order, and only after all three are destroyed.
TEST_F(UinputDeviceTest, DroppingDestroysPenTouchscreenMouseThenClosesTheFiles) {
    {
        LogCapture logs;
        UinputDevice device = create();
        UinputDevice moved = std::move(device);  // the moved-from value owns nothing
        port_->state->requests.clear();
        (void)moved;
    }
    EXPECT_THAT(port_->state->requests,
                ElementsAre("#2 UI_DEV_DESTROY", "#1 UI_DEV_DESTROY", "#3 UI_DEV_DESTROY", "#2 close", "#1 close", "#3 close"));
}

// Dropping one device object writes the destroy message once, not once for each of its three
// files.
TEST_F(UinputDeviceTest, DestroyLogsOnce) {
    LogCapture logs;
    { UinputDevice device = create(); }
    EXPECT_EQ(logs.count_containing("Destroying uinput virtual tablet, touchscreen, and mouse devices"), 1);
}

// Every point at which creation can fail: the error of that call comes back, every file opened
// so far is closed and no device is destroyed explicitly (closing removes it).
struct CreationFailure {
    const char* name;
    int failing_open;           // 0: none
    // failing_request is a full recorder line that includes the file number, and nullptr means no
    // request fails. message_start is matched as a prefix of the returned message.
    const char* failing_request;
    int error_number;
    const char* message_start;
};

class UinputCreationFailureTest : public UinputDeviceTest, public ::testing::WithParamInterface<CreationFailure> {};

// Each case arms exactly one failure. The checks are that every file that opened was closed, that
// no UI_DEV_DESTROY was sent, and that only close lines follow the failing request.
TEST_P(UinputCreationFailureTest, ReturnsTheErrorAndLeavesNothingBehind) {
    const CreationFailure& failure = GetParam();
    // Keys count opens from 1. A failing open is not counted in opened, so opened == closed
    // compares only the files that really opened.
    if (failure.failing_open != 0) port_->state->failing_opens[failure.failing_open] = failure.error_number;
    if (failure.failing_request != nullptr) port_->state->failing_requests[failure.failing_request] = failure.error_number;
    auto device = UinputDevice::create(1920, 1080, 1920, 1080, environment());
    ASSERT_FALSE(device.has_value());
    EXPECT_THAT(device.error().message, ::testing::StartsWith(failure.message_start));
    EXPECT_EQ(port_->state->opened, port_->state->closed);
    for (const std::string& request : port_->state->requests) EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("DESTROY")));
    if (failure.failing_request != nullptr) {
        // Nothing is requested after the failing call except closing.
        const auto& requests = port_->state->requests;
        // The recorder logs a request line before it applies the armed failure, so the failing
        // line is always in the log and std::find locates it.
        auto at = std::find(requests.begin(), requests.end(), failure.failing_request);
        ASSERT_NE(at, requests.end());
        for (++at; at != requests.end(); ++at) EXPECT_THAT(*at, ::testing::EndsWith(" close"));
    }
}

// The cases cover a failing first open and a failing second open, in which case the touchscreen
// file must be closed. They also cover a failing set-up request on the touchscreen, a failing axis
// set-up on the pen tablet, and a failing mouse creation after the other two devices were created.
// Each expected message is the error text followed by the number and symbolic name in parentheses.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, UinputCreationFailureTest,
    ::testing::Values(CreationFailure{"NoPermission", 1, nullptr, EACCES, "Permission denied (os error 13, EACCES)"},
                      CreationFailure{"SecondOpen", 2, nullptr, ENOENT, "No such file or directory (os error 2, ENOENT)"},
                      CreationFailure{"TouchscreenProperty", 0, "#1 UI_SET_PROPBIT 1", EINVAL, "Invalid argument (os error 22"},
                      CreationFailure{"PenAxis", 0, "#2 UI_ABS_SETUP 24 value=0 min=0 max=1024 fuzz=0 flat=0 res=0", EINVAL,
                                      "Invalid argument"},
                      CreationFailure{"MouseCreate", 0, "#3 UI_DEV_CREATE", ENOMEM, "Cannot allocate memory (os error 12, ENOMEM)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The recorder refuses what the kernel's uinput refuses, so a device that breaks a rule fails here
// as it would on a machine.
struct KernelRuleCase {
    const char* name;
    std::function<std::error_code(UinputFile&)> act;  // the error of the last step
    int error_number;                                 // 0: accepted
};

// The smallest set-up the recorder accepts: announce absolute events, set up one axis (by default
// ABS_X, 0 to 100) and give an identity with a non-empty name. It returns the first error met.
std::error_code set_up(UinputFile& file, AxisSetup axis = {.code = ABS_X, .maximum = 100}) {
    if (auto failed = file.enable(Capability::event_type, EV_ABS)) return failed;
    if (auto failed = file.setup_axis(axis)) return failed;
    return file.setup_device({.bus_type = 0x03, .name = "rules"});
}

// Adds creation on top of set_up and stops at the first error, so a zero result means the device
// reached the created stage.
std::error_code created(UinputFile& file) {
    if (auto failed = set_up(file)) return failed;
    return file.create_device();
}

// Writes count zero bytes and returns the write's error, or an empty error_code when the write was
// accepted. The content does not matter because these cases test only length and stage.
std::error_code write_bytes(UinputFile& file, std::size_t count) {
    const std::vector<std::byte> bytes(count);
    auto written = file.write(bytes);
    return written ? std::error_code{} : written.error();
}

class KernelRulesTest : public ::testing::TestWithParam<KernelRuleCase> {};

// Each case uses a fresh recorder and its file 1 outside the device fixture, so no check for
// unannounced events runs here. value() of an empty error_code is 0, which matches the cases that
// expect acceptance.
TEST_P(KernelRulesTest, RecorderAnswersAsTheKernel) {
    RecordingUinputPort port;
    auto file = port.open();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(GetParam().act(**file).value(), GetParam().error_number);
}

// Worked limits: SinglePointRange passes because 5 to 5 is ordered and a flat of 0 fits.
// NegativeMaximum fails because 0 to -1 is reversed and is not 0/0. FlatWiderThanTheRange has a
// flat of 11 over a width of only 10.
INSTANTIATE_TEST_SUITE_P(
    Uinput, KernelRulesTest,
    ::testing::Values(
        KernelRuleCase{"CreateAfterSetUp", created, 0},
        KernelRuleCase{"CreateWithoutDeviceSetUp", [](UinputFile& f) { return f.create_device(); }, EINVAL},
        KernelRuleCase{"EmptyName", [](UinputFile& f) { return f.setup_device({.name = ""}); }, EINVAL},
        KernelRuleCase{"KeyAboveTheLargest", [](UinputFile& f) { return f.enable(Capability::key, KEY_MAX + 1); }, EINVAL},
        KernelRuleCase{"AxisAboveTheLargest", [](UinputFile& f) { return f.setup_axis({.code = ABS_MAX + 1}); }, ERANGE},
        KernelRuleCase{"ZeroToZero", [](UinputFile& f) { return f.setup_axis({.code = ABS_X}); }, 0},
        KernelRuleCase{"SinglePointRange", [](UinputFile& f) { return f.setup_axis({.code = ABS_X, .minimum = 5, .maximum = 5}); }, 0},
        KernelRuleCase{"MaximumBelowMinimum",
                       [](UinputFile& f) { return f.setup_axis({.code = ABS_X, .minimum = 10, .maximum = 9}); }, EINVAL},
        KernelRuleCase{"NegativeMaximum", [](UinputFile& f) { return f.setup_axis({.code = ABS_X, .maximum = -1}); }, EINVAL},
        KernelRuleCase{"FlatWiderThanTheRange",
                       [](UinputFile& f) { return f.setup_axis({.code = ABS_X, .maximum = 10, .flat = 11}); }, EINVAL},
        KernelRuleCase{"TooManySlots",
                       [](UinputFile& f) {
                           (void)set_up(f, {.code = ABS_MT_SLOT, .maximum = 1024});
                           // set_up's result is ignored because the slot axis with maximum 1024 is
                           // accepted at set-up. Only creation counts 1024 + 1 = 1025 slots, one
                           // over the limit, and refuses.
                           return f.create_device();
                       },
                       EINVAL},
        KernelRuleCase{"BitAfterCreate",
                       [](UinputFile& f) {
                           (void)created(f);
                           // After a successful creation, every set-up request is refused whatever
                           // its code, just as the axis and identity cases below show.
                           return f.enable(Capability::key, BTN_TOUCH);
                       },
                       EINVAL},
        KernelRuleCase{"AxisAfterCreate",
                       [](UinputFile& f) {
                           (void)created(f);
                           return f.setup_axis({.code = ABS_Y, .maximum = 100});
                       },
                       EINVAL},
        KernelRuleCase{"IdentityAfterCreate",
                       [](UinputFile& f) {
                           (void)created(f);
                           return f.setup_device({.name = "again"});
                       },
                       EINVAL},
        KernelRuleCase{"WriteBeforeCreate",
                       [](UinputFile& f) {
                           (void)set_up(f);
                           // The device is set up but not created, so even a whole 24-byte record
                           // is read as the old set-up record and refused.
                           return write_bytes(f, kEventRecordSize);
                       },
                       EINVAL},
        KernelRuleCase{"WriteShorterThanARecord",
                       [](UinputFile& f) {
                           (void)created(f);
                           // One byte short of a record after creation is refused, not accepted as
                           // zero records.
                           return write_bytes(f, kEventRecordSize - 1);
                       },
                       EINVAL},
        KernelRuleCase{"WriteAfterDestroy",
                       [](UinputFile& f) {
                           (void)created(f);
                           (void)f.destroy_device();
                           // Destroying forgets the set-up and returns the device to its first
                           // stage, so writes are refused again as they are before creation.
                           return write_bytes(f, kEventRecordSize);
                       },
                       EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// The write holds two 24-byte records plus 5 extra bytes; it returns 48, stores both records and
// drops the trailing 5 bytes. created announced only the ABS_X axis, so the ABS_Y event is stored
// and also listed as unannounced. This test is outside the fixture, so no TearDown objects to
// that.
TEST(KernelRules, OnlyWholeRecordsAreTakenAndUnannouncedEventsAreDropped) {
    RecordingUinputPort port;
    auto file = port.open();
    ASSERT_TRUE(file.has_value());
    ASSERT_FALSE(created(**file));
    Report report;
    report.add(EV_ABS, ABS_X, 7);
    report.add(EV_ABS, ABS_Y, 8);  // never announced
    std::vector<std::byte> bytes(report.bytes().begin(), report.bytes().end());
    bytes.resize(bytes.size() + 5);  // a partial third record
    EXPECT_EQ((*file)->write(bytes), 2 * kEventRecordSize);
    EXPECT_THAT(port.events(1), ElementsAre(abs(ABS_X, 7), abs(ABS_Y, 8)));
    EXPECT_THAT(port.state->unannounced, ElementsAre("#1 type=3 code=1"));
}

// Uses the real kernel port on paths inside a temporary directory. A missing path fails at open
// with ENOENT. An empty regular file opens, but a uinput request on it fails with ENOTTY.
TEST(KernelUinputPort, ReportsTheOperatingSystemErrors) {
    ProcessWideValues values;
    TempDir dir;
    ManualClock clock;
    // Each environment gets its own kernel port bound to the given path, while sharing the
    // temporary home and the manual clock.
    auto environment = [&](std::filesystem::path device) {
        return UinputEnvironment{.port = kernel_uinput_port(std::move(device)),
                                 .primary_logical_resolution = [] { return DisplaySize{1920, 1080}; },
                                 .user_home = [&] { return dir.path(); },
                                 .clock = &clock};
    };
    auto missing = UinputDevice::create(1920, 1080, 1920, 1080, environment(dir.path() / "uinput"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message, ::testing::HasSubstr("os error 2, ENOENT"));

    // A plain file opens, but it knows no uinput requests.
    lumenfold::testing::write_file(dir.path() / "not-uinput", "");
    auto not_a_device = UinputDevice::create(1920, 1080, 1920, 1080, environment(dir.path() / "not-uinput"));
    ASSERT_FALSE(not_a_device.has_value());
    EXPECT_THAT(not_a_device.error().message, ::testing::HasSubstr("ENOTTY"));
}

// Checks the wire layout of a record. The first 16 bytes hold the time stamp and are zero. Type
// and code follow as 16-bit little-endian values, then the 32-bit value, so -1 becomes four 0xFF
// bytes. The sync record that follows is 24 zero bytes.
TEST(EventRecord, IsTwentyFourLittleEndianBytesWithAZeroTimeStamp) {
    Report report;
    report.add(EV_ABS, ABS_MT_TRACKING_ID, -1);
    report.add_sync();
    ASSERT_EQ(report.bytes().size(), 48u);
    std::vector<std::uint8_t> first(16, 0);
    for (std::uint8_t byte : {0x03, 0x00, 0x39, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) first.push_back(byte);
    std::vector<std::uint8_t> actual;
    for (std::byte byte : report.bytes()) actual.push_back(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(std::vector<std::uint8_t>(actual.begin(), actual.begin() + 24), first);
    EXPECT_EQ(std::vector<std::uint8_t>(actual.begin() + 24, actual.end()), std::vector<std::uint8_t>(24, 0));
}

// A finger going down writes seven records: slot, x, y, a new tracking id, the tool and touch
// keys, and sync. Each move writes four: slot, x, y and sync. The lift writes seven, with tracking
// id -1 and the two keys released in reverse order. Each send_touch call is one write, which
// reports() keeps apart.
TEST_F(UinputDeviceTest, FingerDownTwoMovesAndUpGiveSevenFourFourSevenRecords) {
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 100, 200, false, false, 1.0f));
    ASSERT_TRUE(device.send_touch(true, 110, 210, false, false, 1.0f));
    ASSERT_TRUE(device.send_touch(true, 120, 220, true, false, 1.0f));  // the eraser flag changes nothing for fingers
    ASSERT_TRUE(device.send_touch(false, 130, 230, false, false, 0.0f));
    using Records = std::vector<InputEvent>;
    EXPECT_THAT(port_->reports(kTouchscreen),
                ElementsAre(Records{abs(ABS_MT_SLOT, 0), abs(ABS_MT_POSITION_X, 100), abs(ABS_MT_POSITION_Y, 200),
                                    abs(ABS_MT_TRACKING_ID, 0), key(BTN_TOOL_FINGER, 1), key(BTN_TOUCH, 1), kSync},
                            Records{abs(ABS_MT_SLOT, 0), abs(ABS_MT_POSITION_X, 110), abs(ABS_MT_POSITION_Y, 210), kSync},
                            Records{abs(ABS_MT_SLOT, 0), abs(ABS_MT_POSITION_X, 120), abs(ABS_MT_POSITION_Y, 220), kSync},
                            Records{abs(ABS_MT_SLOT, 0), abs(ABS_MT_POSITION_X, 130), abs(ABS_MT_POSITION_Y, 230),
                                    abs(ABS_MT_TRACKING_ID, -1), key(BTN_TOUCH, 0), key(BTN_TOOL_FINGER, 0), kSync}));
    EXPECT_TRUE(port_->reports(kPen).empty());

    // The next contact gets tracking id 1, one past the previous id, at index 3 of its down
    // report.
    ASSERT_TRUE(device.send_touch(true, 5, 6, false, false, 1.0f));
    EXPECT_EQ(port_->reports(kTouchscreen).back().at(3), abs(ABS_MT_TRACKING_ID, 1));
}

// A lift while nothing is down writes nothing, whether it is a finger or a pen, and still sets the
// user-input flag.
TEST_F(UinputDeviceTest, UpWithoutDownWritesNothingButMarksUserInput) {
    UinputDevice device = create();
    EXPECT_TRUE(device.send_touch(false, 10, 10, false, false, 0.0f));
    EXPECT_TRUE(device.send_touch(false, 10, 10, false, true, 0.0f));
    EXPECT_TRUE(port_->state->writes.empty());
    EXPECT_TRUE(touch_mapping::USER_INPUT_ACTIVE.load());
}

// A tracker started at the largest int32 id uses that id for its first contact, then restarts at 1
// instead of overflowing to a negative id.
TEST(FingerTracker, TrackingIdRestartsAtOneAfterTheLargestValue) {
    FingerTracker finger(std::numeric_limits<std::int32_t>::max());
    auto id_of = [](const Report& report) { return decode_records(report.bytes()).at(3).value; };
    EXPECT_EQ(id_of(finger.report(true, 0, 0)), std::numeric_limits<std::int32_t>::max());
    finger.report(false, 0, 0);
    EXPECT_EQ(id_of(finger.report(true, 0, 0)), 1);
}

struct DesktopCase {
    const char* name;
    touch_mapping::DesktopMapping mapping;
    std::uint32_t max_width, max_height, x, y;
    touch_mapping::TouchPoint expected;
};

class DesktopMappingTest : public UinputDeviceTest, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopMappingTest, MapsTheTouchThroughTheDesktopValues) {
    const DesktopCase& c = GetParam();
    touch_mapping::TOUCH_OFFSET_X = c.mapping.offset_x;
    touch_mapping::TOUCH_OFFSET_Y = c.mapping.offset_y;
    touch_mapping::TOUCH_DESKTOP_W = c.mapping.desktop_width;
    touch_mapping::TOUCH_DESKTOP_H = c.mapping.desktop_height;
    EXPECT_EQ(first_finger_position(c.max_width, c.max_height, c.x, c.y), c.expected);
}

// The expected positions fit (offset + limited point) × client size / desktop size on each axis,
// rounded half away from zero. RightOfPrimary gives 1920 × 1920 / 3840 = 960. In the far-edge
// case, 1920 is limited to 1919, so 3839 × 1920 / 3840 = 1919.5, which rounds to 1920.
// LeftOfPrimary gives -1279 × 1280 / 1920 = -852.67, so -853. Below gives 1480 × 800 / 1880 ≈
// 629.8, so 630. A zero desktop width or height leaves both axes unmapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopMappingTest,
    ::testing::Values(
        // Virtual output right of a 1920-wide display: its left edge lands in the middle of the range.
        DesktopCase{"RightOfPrimary", {1920, 0, 3840, 1080}, 1920, 1080, 0, 0, {960, 0}},
        // Points are first limited to the client area (0 ... 1919, 0 ... 1079).
        DesktopCase{"RightOfPrimaryFarEdge", {1920, 0, 3840, 1080}, 1920, 1080, 1920, 1080, {1920, 1079}},
        DesktopCase{"RightOfPrimaryFarBeyond", {1920, 0, 3840, 1080}, 1920, 1080, 4294967295u, 4294967295u, {1920, 1079}},
        DesktopCase{"NoMappingFarBeyond", {0, 0, 0, 0}, 1920, 1080, 4294967295u, 5000, {1919, 1079}},
        DesktopCase{"NoClientArea", {0, 0, 0, 0}, 0, 0, 37, 41, {0, 0}},
        DesktopCase{"NoDesktopWidth", {1920, 0, 0, 1080}, 1920, 1080, 37, 41, {37, 41}},
        DesktopCase{"NoDesktopHeight", {1920, 0, 3840, 0}, 1920, 1080, 37, 41, {37, 41}},
        // Left of the primary at a negative offset; 0.5 rounds away from zero.
        DesktopCase{"LeftOfPrimary", {-1280, 0, 1920, 800}, 1280, 800, 1, 0, {-853, 0}},
        DesktopCase{"HalfRoundsAway", {0, 0, 4, 8}, 2, 4, 1, 3, {1, 2}},
        DesktopCase{"Below", {0, 1080, 1920, 1880}, 1920, 800, 0, 400, {0, 630}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MirrorCase {
    const char* name;
    std::uint32_t max_width, max_height, primary_width, primary_height, x, y;
    touch_mapping::TouchPoint expected;
};

class MirrorMappingTest : public UinputDeviceTest, public ::testing::WithParamInterface<MirrorCase> {};

// Mirror mode fits the primary display into the client area with one scale and splits the spare
// space evenly on both sides. The 9999 desktop values would change every result if they were used.
TEST_P(MirrorMappingTest, FitsThePrimaryDisplayIntoTheClientArea) {
    const MirrorCase& c = GetParam();
    touch_mapping::IS_MIRROR_MODE = true;
    touch_mapping::TOUCH_DESKTOP_W = 9999;  // ignored in mirror mode
    touch_mapping::TOUCH_DESKTOP_H = 9999;
    primary_ = {c.primary_width, c.primary_height};
    EXPECT_EQ(first_finger_position(c.max_width, c.max_height, c.x, c.y), c.expected);
}

// LetterboxCentre works out as follows. The scale is 2000 / 1920 ≈ 1.0417, so the primary fills
// 1125 of 1200 rows, and (1000 / 1.0417, (600 - 37.5) / 1.0417) = (960, 540). In PillarboxRight
// the scale is 4/3, so (1800 - 200) × 3/4 = 1200, limited to 1199, and 1200 × 3/4 = 900, limited
// to 899. SameAspect scales by 2 with no margin.
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorMappingTest,
    ::testing::Values(
        // s = 1.0417, top margin 37.5
        MirrorCase{"LetterboxOrigin", 2000, 1200, 1920, 1080, 0, 0, {0, 0}},
        MirrorCase{"LetterboxCentre", 2000, 1200, 1920, 1080, 1000, 600, {960, 540}},
        MirrorCase{"LetterboxFarCorner", 2000, 1200, 1920, 1080, 2000, 1200, {1919, 1079}},
        // Narrower primary: pillarbox, left margin (2000 - 1200 * 4/3) / 2 = 200.
        MirrorCase{"Pillarbox", 2000, 1200, 1200, 900, 200, 0, {0, 0}},
        MirrorCase{"PillarboxRight", 2000, 1200, 1200, 900, 1800, 1200, {1199, 899}},
        MirrorCase{"SameAspect", 1920, 1080, 3840, 2160, 960, 540, {1920, 1080}},
        MirrorCase{"FarBeyondTheClientArea", 2000, 1200, 1920, 1080, 4294967295u, 4294967295u, {1919, 1079}}),
    [](const auto& info) { return std::string(info.param.name); });

// The primary size is fetched on the first report and reused on the second. Once the manual clock
// has moved a full second, the next report fetches again and uses 960 x 540. At scale 2, x = 1900
// in a 1920-wide client maps to 950.
TEST_F(UinputDeviceTest, MirrorModeReusesThePrimarySizeForOneSecond) {
    touch_mapping::IS_MIRROR_MODE = true;
    UinputDevice device = create(1920, 1080, 1920, 1080);
    const int at_creation = primary_queries_;
    ASSERT_TRUE(device.send_touch(true, 10, 10, false, false, 1.0f));
    ASSERT_TRUE(device.send_touch(true, 20, 20, false, false, 1.0f));
    EXPECT_EQ(primary_queries_, at_creation + 1);
    clock_.sleep_for(std::chrono::milliseconds(1000));
    primary_ = {960, 540};
    ASSERT_TRUE(device.send_touch(true, 1900, 1000, false, false, 1.0f));
    EXPECT_EQ(primary_queries_, at_creation + 2);
    EXPECT_EQ(port_->events(kTouchscreen).back(), kSync);
    EXPECT_EQ(port_->reports(kTouchscreen).back().at(1), abs(ABS_MT_POSITION_X, 950));
}

// The first contact hovers at the point (position, BTN_TOOL_PEN, sync) and then touches (position,
// pressure, touch key, sync), all in one write. A lift releases only the touch key and zeroes the
// pressure, so the pen stays in range. Later contacts add a hover step without the tool key, and
// only when the point has moved. Pressures 0.5, 0.25 and 1.0 give 512, 256 and 1024.
TEST_F(UinputDeviceTest, PenContactEntersRangeThenTouchesAndLiftKeepsRange) {
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 100, 200, false, true, 0.5f));
    ASSERT_TRUE(device.send_touch(true, 110, 210, false, true, 0.25f));  // move while touching: no hover step
    ASSERT_TRUE(device.send_touch(false, 110, 210, false, true, 0.0f));
    ASSERT_TRUE(device.send_touch(false, 110, 210, false, true, 0.0f));  // lift while not touching: nothing
    ASSERT_TRUE(device.send_touch(true, 300, 400, false, true, 1.0f));  // hover to the new point first
    ASSERT_TRUE(device.send_touch(false, 300, 400, false, true, 0.0f));
    ASSERT_TRUE(device.send_touch(true, 300, 400, true, true, 1.0f));  // same point: no hover step
    using Records = std::vector<InputEvent>;
    EXPECT_THAT(port_->reports(kPen),
                ElementsAre(Records{abs(ABS_X, 100), abs(ABS_Y, 200), key(BTN_TOOL_PEN, 1), kSync, abs(ABS_X, 100), abs(ABS_Y, 200),
                                    abs(ABS_PRESSURE, 512), key(BTN_TOUCH, 1), kSync},
                            Records{abs(ABS_X, 110), abs(ABS_Y, 210), abs(ABS_PRESSURE, 256), key(BTN_TOUCH, 1), kSync},
                            Records{key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), kSync},
                            Records{abs(ABS_X, 300), abs(ABS_Y, 400), kSync, abs(ABS_X, 300), abs(ABS_Y, 400),
                                    abs(ABS_PRESSURE, 1024), key(BTN_TOUCH, 1), kSync},
                            Records{key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), kSync},
                            Records{abs(ABS_X, 300), abs(ABS_Y, 400), abs(ABS_PRESSURE, 1024), key(BTN_TOUCH, 1), kSync}));
    // Pen contacts write nothing to the touchscreen file.
    EXPECT_TRUE(port_->reports(kTouchscreen).empty());
}

// The expected values fit this rule: round the pressure times 1024, use 800 when that is 0 or the
// input is NaN, and otherwise keep it within 100 to 1024. For example, 0.1 gives 102.4, so 102;
// 0.05 gives 51.2, raised to 100; -0.5 is raised to 100; infinity gives 1024.
TEST(PenPressure, FollowsTheClampingRules) {
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 800}, {0.05f, 100}, {2.0f, 1024}, {0.5f, 512}, {0.0004f, 800},  // rounds to 0
        {0.098f, 100},                                                          // 100.35 -> 100
        {0.1f, 102}, {-0.5f, 100}, {1.0f, 1024}, {std::nanf(""), 800}, {std::numeric_limits<float>::infinity(), 1024},
    };
    for (const auto& [pressure, expected] : cases) EXPECT_EQ(pen_pressure_value(pressure), expected) << pressure;
}

// Any value of the variable turns tracing on, even an empty one. The daemon logger is set to debug
// so the trace line is logged, then put back. The file under the temporary home gets one line per
// pen report, appended in order, and the finger report adds none. A zero lift pressure traces as
// 800.
TEST_F(UinputDeviceTest, PenReportsLogAndAppendTheDebugFileWhenAsked) {
    ScopedEnv debug("LUMENFOLD_TOUCH_DEBUG", "");
    LogCapture logs;
    auto logger = lumenfold::log::daemon().level();
    lumenfold::log::daemon().set_level(spdlog::level::debug);
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 100, 200, true, true, 0.05f));
    ASSERT_TRUE(device.send_touch(false, 100, 200, false, true, 0.0f));
    ASSERT_TRUE(device.send_touch(true, 1, 2, false, false, 1.0f));  // fingers are not traced
    lumenfold::log::daemon().set_level(logger);
    EXPECT_TRUE(logs.contains("uinput: down=true coords=(100,200) pressure_raw=0.05 pressure_val=100 is_stylus=true is_eraser=true"));
    EXPECT_EQ(lumenfold::testing::read_file(home_.path() / ".config/lumenfold/touch_debug.txt"),
              "down=true coords=(100,200) pressure_raw=0.05 pressure_val=100 is_stylus=true is_eraser=true\n"
              "down=false coords=(100,200) pressure_raw=0 pressure_val=800 is_stylus=true is_eraser=false\n");
}

// Without the variable, no configuration directory is made. With it, a regular file in place of
// .config makes the trace write fail. send_touch still succeeds, and the pen's nine records (four
// for the hover, five for the touch) go out.
TEST_F(UinputDeviceTest, DebugFileIsOnlyWrittenWhenAskedAndNeverFails) {
    {
        ScopedEnv no_debug("LUMENFOLD_TOUCH_DEBUG", std::nullopt);
        UinputDevice device = create();
        ASSERT_TRUE(device.send_touch(true, 1, 2, false, true, 0.5f));
        EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config"));
    }
    // A file where the directory should be: the debug line is lost, the report still goes out.
    lumenfold::testing::write_file(home_.path() / ".config", "not a directory");
    ScopedEnv debug("LUMENFOLD_TOUCH_DEBUG", "1");
    // The fresh recorder restarts file numbering, so this second device's pen tablet is file 2
    // again.
    port_ = std::make_shared<RecordingUinputPort>();
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 1, 2, false, true, 0.5f));
    EXPECT_EQ(port_->events(kPen).size(), 9u);
}

// The trace file path is a symlink to another file; after a traced pen report, the target's
// content is unchanged.
TEST_F(UinputDeviceTest, DebugFileDoesNotFollowASymlink) {
    const auto target = home_.path() / "elsewhere.txt";
    lumenfold::testing::write_file(target, "keep\n");
    std::filesystem::create_directories(home_.path() / ".config/lumenfold");
    std::filesystem::create_symlink(target, home_.path() / ".config/lumenfold/touch_debug.txt");
    ScopedEnv debug("LUMENFOLD_TOUCH_DEBUG", "1");
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 1, 2, false, true, 0.5f));
    EXPECT_EQ(lumenfold::testing::read_file(target), "keep\n");
}

// Amounts add up on each axis, and each full 120 gives one notch while the remainder is kept. 60
// and then 60 gives one notch; -130 gives -1 and leaves -10; 250 gives 2 and leaves 10, which the
// later -10 cancels. Every report carries the high-resolution amount as given. A zero scroll
// writes nothing, so seven calls give six reports.
TEST_F(UinputDeviceTest, ScrollAccumulatesNotchesFromHighResolutionAmounts) {
    UinputDevice device = create();
    ASSERT_TRUE(device.send_scroll(0, 60));
    ASSERT_TRUE(device.send_scroll(0, 60));
    ASSERT_TRUE(device.send_scroll(0, -130));
    ASSERT_TRUE(device.send_scroll(0, -110));  // -10 - 110 = -120: one notch, remainder 0
    ASSERT_TRUE(device.send_scroll(250, 0));
    ASSERT_TRUE(device.send_scroll(-10, 30));  // vertical first, then horizontal
    ASSERT_TRUE(device.send_scroll(0, 0));     // nothing
    using Records = std::vector<InputEvent>;
    EXPECT_THAT(port_->reports(kMouse),
                ElementsAre(Records{rel(REL_WHEEL_HI_RES, 60), kSync}, Records{rel(REL_WHEEL_HI_RES, 60), rel(REL_WHEEL, 1), kSync},
                            Records{rel(REL_WHEEL_HI_RES, -130), rel(REL_WHEEL, -1), kSync},
                            Records{rel(REL_WHEEL_HI_RES, -110), rel(REL_WHEEL, -1), kSync},
                            Records{rel(REL_HWHEEL_HI_RES, 250), rel(REL_HWHEEL, 2), kSync},
                            Records{rel(REL_WHEEL_HI_RES, 30), rel(REL_HWHEEL_HI_RES, -10), kSync}));
    EXPECT_TRUE(touch_mapping::USER_INPUT_ACTIVE.load());
}

// The remainder keeps the sign of the total: -130 leaves -10, and +110 then gives 100 with no
// notch. Adding the largest int32 to 100 goes past 32 bits, so the expected notch count is
// computed in 64 bits. Afterwards the remainder must again be smaller than one notch.
TEST(ScrollAccumulator, KeepsTheRemainderAndSurvivesExtremeAmounts) {
    ScrollAccumulator scroll;
    scroll.report(0, -130);
    EXPECT_EQ(scroll.vertical_remainder(), -10);
    scroll.report(0, 110);
    EXPECT_EQ(scroll.vertical_remainder(), 100);
    const auto records = decode_records(scroll.report(0, std::numeric_limits<std::int32_t>::max()).bytes());
    EXPECT_EQ(records.at(1), rel(REL_WHEEL, static_cast<std::int32_t>((100LL + std::numeric_limits<std::int32_t>::max()) / 120)));
    EXPECT_LT(std::abs(scroll.vertical_remainder()), 120);
}

// exchange(false) reads and clears the flag. The later check therefore shows that the zero scroll
// sets the flag again by itself, even though it writes nothing.
TEST_F(UinputDeviceTest, TouchAndScrollMarkUserInput) {
    UinputDevice device = create();
    ASSERT_TRUE(device.send_touch(true, 1, 1, false, false, 1.0f));
    EXPECT_TRUE(touch_mapping::USER_INPUT_ACTIVE.exchange(false));
    ASSERT_TRUE(device.send_scroll(0, 0));
    EXPECT_TRUE(touch_mapping::USER_INPUT_ACTIVE.load());
}

// The recorder fails the first write with EINTR and lets the second through. The device retries,
// so exactly one write with all seven down records is stored.
TEST_F(UinputDeviceTest, WriteLoopRetriesAnInterruptedWrite) {
    UinputDevice device = create();
    port_->state->failing_writes = {EINTR, 0};
    ASSERT_TRUE(device.send_touch(true, 7, 8, false, false, 1.0f));
    EXPECT_EQ(port_->events(kTouchscreen).size(), 7u);
    EXPECT_EQ(port_->state->writes[kTouchscreen].size(), 1u);
}

// The EIO message carries the number and the symbolic name. Nothing was stored from the failed
// write, so the first stored report is the lift, and its record 3 is tracking id -1.
TEST_F(UinputDeviceTest, WriteErrorsComeBackAndTheStateHasMovedOn) {
    UinputDevice device = create();
    port_->state->failing_writes = {EIO};
    auto failed = device.send_touch(true, 9, 9, false, false, 1.0f);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Input/output error (os error 5, EIO)");

    // The finger counts as down: the next report is a move and the lift.
    ASSERT_TRUE(device.send_touch(false, 9, 9, false, false, 1.0f));
    EXPECT_EQ(port_->events(kTouchscreen).at(3), abs(ABS_MT_TRACKING_ID, -1));

    // Scroll writes report errors the same way: with ENODEV armed, send_scroll returns an error.
    port_->state->failing_writes = {ENODEV};
    EXPECT_FALSE(device.send_scroll(0, 120).has_value());
}

}  // namespace
}  // namespace lumenfold::uinput
