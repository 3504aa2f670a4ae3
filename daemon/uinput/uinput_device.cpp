/*
 * Connects the pure trackers to three uinput files. Each client touch is mapped from the client's
 * touch area to device coordinates, turned into a Report by the finger or pen tracker, and written
 * to that device's file. Scrolls go through the accumulator to the mouse. Creation builds the
 * touchscreen, then the pen, then the mouse, and mirror mode, read from a shared flag, picks the
 * device size at creation and the mapping of each touch.
 */
#include "daemon/uinput/uinput_device.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "common/log/log.h"
#include "daemon/touch_mapping/coordinate_mapping.h"
#include "daemon/touch_mapping/input_state.h"
#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/touch_debug_file.h"

namespace lumenfold::uinput {
namespace {

// In mirror mode every touch needs the primary display's size, which the desktop tools answer
// slowly; a size younger than this is reused.
constexpr auto kMirroredSizeLifetime = std::chrono::seconds(1);

// Read on every touch, so a switch changes the mapping at once, but the device sizes chosen at
// creation stay.
bool mirror_mode() { return touch_mapping::IS_MIRROR_MODE.load(std::memory_order_relaxed); }

void mark_user_input() { touch_mapping::USER_INPUT_ACTIVE.store(true, std::memory_order_relaxed); }

}  // namespace

// In mirror mode the caller's width and height are ignored: the devices take the primary display's
// logical size instead.
Result<UinputDevice> UinputDevice::create(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                          std::uint32_t max_height, UinputEnvironment environment) {
    DisplaySize device_size{width, height};
    if (mirror_mode()) device_size = environment.primary_logical_resolution();
    UinputDevice device(max_width, max_height, device_size, std::move(environment));
    // Taken from device.environment_ because the environment itself was moved into the device on
    // the line above.
    UinputPort& port = *device.environment_.port;

    log::daemon().info("Creating uinput virtual touchscreen");
    auto touchscreen = create_virtual_device(port, touchscreen_blueprint(device_size.width, device_size.height));
    if (!touchscreen) return std::unexpected(touchscreen.error());

    // Only the log line is raised to at least 1. The blueprint gets the unraised size, where
    // last_position turns 0 into an axis maximum of 0.
    const std::uint32_t pen_width = std::max(device_size.width, 1u);
    const std::uint32_t pen_height = std::max(device_size.height, 1u);
    log::daemon().info("Creating uinput virtual stylus tablet device with resolution {}x{}", pen_width, pen_height);
    auto pen = create_virtual_device(port, pen_tablet_blueprint(device_size.width, device_size.height));
    if (!pen) return std::unexpected(pen.error());

    log::daemon().info("Creating uinput virtual mouse device");
    auto mouse = create_virtual_device(port, wheel_mouse_blueprint());
    if (!mouse) return std::unexpected(mouse.error());

    // The files are stored only after all three succeed. An earlier return drops the files already
    // opened, and closing a file removes its device. The device's own file pointers are still null
    // then, so its destructor skips the teardown.
    device.touchscreen_file_ = std::move(*touchscreen);
    device.pen_file_ = std::move(*pen);
    device.mouse_file_ = std::move(*mouse);
    return device;
}

UinputDevice::UinputDevice(std::uint32_t max_width, std::uint32_t max_height, DisplaySize device_size,
                           UinputEnvironment environment)
    : max_width_(max_width),
      max_height_(max_height),
      device_width_(device_size.width),
      device_height_(device_size.height),
      environment_(std::move(environment)) {}

UinputDevice::~UinputDevice() {
    // A value moved from, or one whose creation failed, owns no device.
    if (!pen_file_ || !touchscreen_file_ || !mouse_file_) return;
    // Each destroy result is ignored, so one failing request does not stop the other devices from
    // being destroyed or the files from closing below.
    log::daemon().info("Destroying uinput virtual tablet, touchscreen, and mouse devices");
    (void)pen_file_->destroy_device();
    (void)touchscreen_file_->destroy_device();
    (void)mouse_file_->destroy_device();
    pen_file_.reset();
    touchscreen_file_.reset();
    mouse_file_.reset();
}

// The first call always queries, since mirrored_size_ is empty. With a one-second lifetime, a
// query at t=0 is reused at t=0.5 and t=0.99 and redone at t=1.0, because the check is >=.
DisplaySize UinputDevice::mirrored_display_size() {
    const auto now = environment_.clock->now();
    if (!mirrored_size_ || now - mirrored_size_time_ >= kMirroredSizeLifetime) {
        mirrored_size_ = environment_.primary_logical_resolution();
        mirrored_size_time_ = now;
    }
    return *mirrored_size_;
}

// Client coordinates are scaled from the max_width_ x max_height_ touch area: in mirror mode onto
// the cached primary size, otherwise through the current desktop mapping.
touch_mapping::TouchPoint UinputDevice::map_touch(std::uint32_t x, std::uint32_t y) {
    if (mirror_mode()) {
        const DisplaySize primary = mirrored_display_size();
        return touch_mapping::map_to_mirrored_display(x, y, max_width_, max_height_, primary.width, primary.height);
    }
    return touch_mapping::map_to_desktop(x, y, max_width_, max_height_, touch_mapping::current_desktop_mapping());
}

Result<void> UinputDevice::send_touch(bool down, std::uint32_t x, std::uint32_t y, bool eraser, bool stylus, float pressure) {
    // Marked before mapping, so even a touch that produces no report counts as user input.
    mark_user_input();
    const touch_mapping::TouchPoint point = map_touch(x, y);
    // Pen touches bypass the finger tracker, so the two devices keep separate contact state.
    if (stylus) return send_pen(down, point, eraser, pressure);
    const Report report = finger_.report(down, point.x, point.y);
    // An empty report, such as a lift with nothing down, writes nothing and succeeds.
    if (report.empty()) return {};
    return write_report(*touchscreen_file_, report);
}

Result<void> UinputDevice::send_pen(bool down, touch_mapping::TouchPoint point, bool eraser, float pressure) {
    // Computed before logging so the trace shows both raw and scaled values. For example, 0.5
    // gives 512, and 0 gives 800.
    const std::int32_t pressure_value = pen_pressure_value(pressure);
    log::daemon().debug("uinput: down={} coords=({},{}) pressure_raw={} pressure_val={} is_stylus={} is_eraser={}", down,
                        point.x, point.y, pressure, pressure_value, true, eraser);
    // The variable is checked and the home resolved on every pen report. Append failures are
    // swallowed, so tracing never changes the result.
    if (touch_debug_enabled()) {
        append_touch_debug_line(environment_.user_home(),
                                fmt::format("down={} coords=({},{}) pressure_raw={} pressure_val={} is_stylus={} is_eraser={}\n",
                                            down, point.x, point.y, pressure, pressure_value, true, eraser));
    }
    const Report report = pen_.report(down, point.x, point.y, pressure_value);
    if (report.empty()) return {};
    return write_report(*pen_file_, report);
}

// Amounts are in 120ths of a notch. Two calls of 60 each emit high-resolution events both times
// and one whole notch on the second, through the remainder.
Result<void> UinputDevice::send_scroll(std::int32_t horizontal, std::int32_t vertical) {
    mark_user_input();
    const Report report = scroll_.report(horizontal, vertical);
    if (report.empty()) return {};
    return write_report(*mouse_file_, report);
}

}  // namespace lumenfold::uinput
