#include "daemon/inhibitor/touchpad_inhibitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::inhibitor {
namespace {

using lumenfold::testing::LogCapture;
using lumenfold::testing::TempDir;
using lumenfold::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Event devices as fixture files: the file's content is the name the device reports. Records
// opens, grabs and closes by file name.
class FixtureEvdevPort final : public EvdevPort {
public:
    std::vector<std::string> calls;
    std::set<std::string> unopenable;     // open fails with EACCES
    std::set<std::string> busy;           // grab (either way) fails with EBUSY

    std::expected<std::unique_ptr<EvdevFile>, std::error_code> open_read_only(const std::filesystem::path& path) override {
        const std::string name = path.filename().string();
        if (unopenable.contains(name)) return std::unexpected(std::error_code(EACCES, std::generic_category()));
        calls.push_back("open " + name);
        return std::make_unique<File>(*this, path);
    }

private:
    class File final : public EvdevFile {
    public:
        File(FixtureEvdevPort& port, std::filesystem::path path) : port_(port), path_(std::move(path)) {}
        ~File() override { port_.calls.push_back("close " + path_.filename().string()); }

        std::expected<DeviceNameBuffer, std::error_code> name() override {
            // Directories and empty files are not input devices.
            if (std::filesystem::is_directory(path_)) return std::unexpected(std::error_code(ENOTTY, std::generic_category()));
            const std::string content = lumenfold::testing::read_file(path_);
            if (content.empty()) return std::unexpected(std::error_code(ENOTTY, std::generic_category()));
            DeviceNameBuffer buffer{};
            std::memcpy(buffer.data(), content.data(), std::min(content.size(), buffer.size() - 1));
            return buffer;
        }

        std::error_code grab(bool exclusive) override {
            const std::string name = path_.filename().string();
            port_.calls.push_back("grab " + name + (exclusive ? " 1" : " 0"));
            if (port_.busy.contains(name)) return {EBUSY, std::generic_category()};
            return {};
        }

    private:
        FixtureEvdevPort& port_;
        std::filesystem::path path_;
    };
};

// The order in which the directory yields its entries, restricted to `names`.
std::vector<std::string> in_directory_order(const std::filesystem::path& dir, const std::set<std::string>& names) {
    std::vector<std::string> ordered;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (names.contains(entry.path().filename().string())) ordered.push_back(entry.path().filename().string());
    }
    return ordered;
}

class TouchpadInhibitorTest : public ::testing::Test {
protected:
    TouchpadInhibitorTest() {
        write_file(dir_.path() / "event0", "AT Translated Set 2 keyboard");
        write_file(dir_.path() / "event1", "SynPS/2 Synaptics TouchPad");
        write_file(dir_.path() / "event2", "LumenFold Mouse");
        write_file(dir_.path() / "event3", "Logitech USB Optical Mouse");
        write_file(dir_.path() / "mice", "Mouse multiplexer");              // not an event device
        write_file(dir_.path() / "by-id" / "usb-event-mouse", "USB Mouse");  // below a subdirectory
        port_ = std::make_shared<FixtureEvdevPort>();
    }

    std::vector<std::string> grabs() const {
        std::vector<std::string> only;
        for (const auto& call : port_->calls) {
            if (call.starts_with("grab ")) only.push_back(call);
        }
        return only;
    }

    TempDir dir_;
    std::shared_ptr<FixtureEvdevPort> port_;
};

TEST_F(TouchpadInhibitorTest, HoldsTheTouchpadAndTheHostMouseInDirectoryOrder) {
    LogCapture logs;
    TouchpadInhibitor inhibitor(dir_.path(), port_);
    EXPECT_EQ(inhibitor.device_count(), 2u);
    EXPECT_FALSE(inhibitor.inhibited());
    EXPECT_THAT(grabs(), IsEmpty());  // nothing grabbed at creation

    const auto targets = in_directory_order(dir_.path(), {"event1", "event3"});
    std::vector<std::string> expected_logs;
    for (const auto& name : targets) {
        expected_logs.push_back(std::string("TouchpadInhibitor: Found target device: ") +
                                (name == "event1" ? "SynPS/2 Synaptics TouchPad" : "Logitech USB Optical Mouse"));
    }
    EXPECT_EQ(logs.messages(), expected_logs);

    // The keyboard and the daemon's own mouse were closed at once; "mice" was never opened.
    for (const char* closed : {"close event0", "close event2"}) EXPECT_THAT(port_->calls, ::testing::Contains(closed));
    EXPECT_THAT(port_->calls, ::testing::Not(::testing::Contains("open mice")));
    EXPECT_THAT(port_->calls, ::testing::Not(::testing::Contains("open usb-event-mouse")));

    inhibitor.inhibit(true);
    std::vector<std::string> expected_grabs;
    for (const auto& name : targets) expected_grabs.push_back("grab " + name + " 1");
    EXPECT_EQ(grabs(), expected_grabs);
}

TEST_F(TouchpadInhibitorTest, RepeatedRequestsIssueNoKernelCalls) {
    TouchpadInhibitor inhibitor(dir_.path(), port_);
    inhibitor.inhibit(false);  // fresh: already released
    EXPECT_THAT(grabs(), IsEmpty());
    inhibitor.inhibit(true);
    inhibitor.inhibit(true);
    EXPECT_EQ(grabs().size(), 2u);
    inhibitor.inhibit(false);
    inhibitor.inhibit(false);
    const auto all = grabs();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_THAT(std::vector(all.begin() + 2, all.end()), ::testing::Each(::testing::EndsWith(" 0")));
}

TEST_F(TouchpadInhibitorTest, ABusyDeviceWarnsAndTheOthersAreStillGrabbed) {
    port_->busy = {"event1"};
    TouchpadInhibitor inhibitor(dir_.path(), port_);
    LogCapture logs;
    inhibitor.inhibit(true);
    EXPECT_THAT(grabs(), ::testing::UnorderedElementsAre("grab event1 1", "grab event3 1"));
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"TouchpadInhibitor: Failed to grab device: Device or resource busy (os error 16, EBUSY)"});
    EXPECT_EQ(logs.lines().at(0).level, "warning");

    // The flag moved on: the same request is not retried; a release tries (and warns) again.
    inhibitor.inhibit(true);
    EXPECT_EQ(grabs().size(), 2u);
    inhibitor.inhibit(false);
    EXPECT_EQ(grabs().size(), 4u);
    EXPECT_EQ(logs.count_containing("Failed to grab device"), 2);
}

TEST_F(TouchpadInhibitorTest, DroppingClosesEveryHeldDevice) {
    {
        TouchpadInhibitor inhibitor(dir_.path(), port_);
        inhibitor.inhibit(true);
        port_->calls.clear();
    }
    EXPECT_THAT(port_->calls, ::testing::UnorderedElementsAre("close event1", "close event3"));  // no release requests
}

TEST_F(TouchpadInhibitorTest, UnopenableDevicesAreSkipped) {
    port_->unopenable = {"event1", "event3"};
    TouchpadInhibitor inhibitor(dir_.path(), port_);
    EXPECT_EQ(inhibitor.device_count(), 0u);
}

TEST(TouchpadInhibitor, WithoutAReadableDirectoryItOnlyKeepsItsFlag) {
    TempDir dir;
    auto port = std::make_shared<FixtureEvdevPort>();
    TouchpadInhibitor inhibitor(dir.path() / "missing", port);
    inhibitor.inhibit(true);
    EXPECT_TRUE(inhibitor.inhibited());
    inhibitor.inhibit(false);
    EXPECT_FALSE(inhibitor.inhibited());
    EXPECT_THAT(port->calls, IsEmpty());
}

TEST(TouchpadInhibitor, KernelBindingSkipsNodesThatAreNotInputDevices) {
    // Plain files open, but EVIOCGNAME fails on them.
    TempDir dir;
    write_file(dir.path() / "event0", "SynPS/2 Synaptics TouchPad");
    TouchpadInhibitor inhibitor(dir.path(), kernel_evdev_port());
    EXPECT_EQ(inhibitor.device_count(), 0u);

    auto file = kernel_evdev_port()->open_read_only(dir.path() / "event0");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)->name().error().value(), ENOTTY);
    EXPECT_EQ((*file)->grab(true).value(), ENOTTY);
    EXPECT_EQ(kernel_evdev_port()->open_read_only(dir.path() / "event9").error().value(), ENOENT);
}

TEST(InhibitTarget, MatchesTouchpadsAndMiceButNotTheDaemonsOwnDevices) {
    auto buffer = [](std::string_view name) {
        DeviceNameBuffer b{};
        std::memcpy(b.data(), name.data(), std::min(name.size(), b.size()));
        return b;
    };
    const std::pair<std::string, bool> cases[] = {
        {"SynPS/2 Synaptics TouchPad", true},
        {"ELAN0501:00 04F3:3060 Touchpad", true},
        {"Logitech USB Optical MOUSE", true},
        {"LumenFold Mouse", false},
        {"lumenfold touchpad", false},
        {"AT Translated Set 2 keyboard", false},
        {"LumenFold Touchscreen", false},
        {"Touch\xff\xfepad mouse", true},  // invalid bytes are replaced, the rest still counts
        {std::string(250, 'x') + "mouse", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_inhibit_target(buffer(name)), expected) << name;
}

}  // namespace
}  // namespace lumenfold::inhibitor
