#pragma once
// Reads what the daemon's virtual input devices report through the kernel's evdev nodes, so the
// guest test sees the events exactly as the desktop's input driver does.
#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"

namespace lumenfold::vm {

// One contact from touch-down to lift, as the device reported it.
struct ObservedContact {
    int first_x = -1;  // position at touch-down, as a share of the axis range in 1/1000
    int first_y = -1;
    int last_x = -1;  // position at the lift
    int last_y = -1;
    int max_pressure = 0;  // highest ABS_PRESSURE seen (0 when the device has none)
    bool pen_tool = false;  // BTN_TOOL_PEN was reported
};

class EvdevWatch {
public:
    // Opens the event node whose device name is `name`, waiting for it until `timeout`.
    static Result<EvdevWatch> open(const std::string& name, std::chrono::milliseconds timeout);
    EvdevWatch(EvdevWatch&& other) noexcept;
    EvdevWatch& operator=(EvdevWatch&&) = delete;
    ~EvdevWatch();

    // Reads events until a BTN_TOUCH press has been followed by its release.
    Result<ObservedContact> next_contact(std::chrono::milliseconds timeout);

private:
    EvdevWatch(int fd, int x_axis, int y_axis);
    int fd_ = -1;
    int x_axis_ = 0;  // ABS_MT_POSITION_X for multi-touch devices, ABS_X otherwise
    int y_axis_ = 0;
    int x_max_ = 1;
    int y_max_ = 1;
};

}  // namespace lumenfold::vm
