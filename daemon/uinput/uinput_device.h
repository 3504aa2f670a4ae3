#pragma once
// UinputDevice: the virtual touchscreen, pen tablet and wheel mouse of one client connection.
// The devices exist exactly as long as the value.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/geometry/display_geometry.h"
#include "common/result.h"
#include "common/time/clock.h"
#include "daemon/touch_mapping/coordinate_mapping.h"
#include "daemon/uinput/pen_tablet.h"
#include "daemon/uinput/touchscreen.h"
#include "daemon/uinput/uinput_port.h"
#include "daemon/uinput/wheel_mouse.h"

namespace lumenfold::uinput {

using geometry::DisplaySize;

// What the devices need from outside: the uinput files, and in mirror mode the primary display's
// logical size; the desktop user's home for the touch debug file.
struct UinputEnvironment {
    std::shared_ptr<UinputPort> port;
    std::function<DisplaySize()> primary_logical_resolution;
    std::function<std::filesystem::path()> user_home;
    Clock* clock = nullptr;  // paces the mirror-mode size query
};

// The kernel's /dev/uinput, the desktop's own size query and the desktop user's home.
UinputEnvironment daemon_uinput_environment();

class UinputDevice {
public:
    // Creates the three devices sized width x height (in mirror mode: the primary display's
    // logical size); max width x max height is the client's touch area. The first failing request
    // ends creation with its error and leaves no device behind.
    static Result<UinputDevice> create(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                       std::uint32_t max_height);
    static Result<UinputDevice> create(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                       std::uint32_t max_height, UinputEnvironment environment);

    UinputDevice(UinputDevice&&) noexcept = default;
    UinputDevice& operator=(UinputDevice&&) = delete;
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;
    ~UinputDevice();

    // A finger (stylus false) or pen (stylus true) contact, move or lift at client coordinates.
    // The eraser flag only reaches the debug output.
    Result<void> send_touch(bool down, std::uint32_t x, std::uint32_t y, bool eraser, bool stylus, float pressure);

    // High-resolution wheel amounts, 120 per notch.
    Result<void> send_scroll(std::int32_t horizontal, std::int32_t vertical);

    DisplaySize device_size() const { return {device_width_, device_height_}; }

private:
    UinputDevice(std::uint32_t max_width, std::uint32_t max_height, DisplaySize device_size, UinputEnvironment environment);

    touch_mapping::TouchPoint map_touch(std::uint32_t x, std::uint32_t y);
    DisplaySize mirrored_display_size();
    Result<void> send_pen(bool down, touch_mapping::TouchPoint point, bool eraser, float pressure);

    std::uint32_t max_width_;
    std::uint32_t max_height_;
    std::uint32_t device_width_;
    std::uint32_t device_height_;
    UinputEnvironment environment_;
    FingerTracker finger_;
    PenTracker pen_;
    ScrollAccumulator scroll_;
    std::unique_ptr<UinputFile> pen_file_;
    std::unique_ptr<UinputFile> touchscreen_file_;
    std::unique_ptr<UinputFile> mouse_file_;
    std::optional<DisplaySize> mirrored_size_;
    Clock::time_point mirrored_size_time_{};
};

}  // namespace lumenfold::uinput
