/*
 * Turns a DeviceBlueprint into a live uinput device. It opens a file through the port, issues the
 * enable, axis and identity requests in a fixed order, then creates the device. The first error
 * ends the run and becomes the Result's failure text, and the file is handed out only after
 * creation succeeded.
 */
#include "daemon/uinput/virtual_device.h"

#include <algorithm>
#include <limits>

#include "common/os_error/os_error.h"

namespace lumenfold::uinput {
namespace {

// Stops at the first refused code; an empty list succeeds without any request.
std::error_code enable_all(UinputFile& file, Capability capability, const std::vector<std::uint16_t>& codes) {
    for (const std::uint16_t code : codes) {
        if (auto error = file.enable(capability, code)) return error;
    }
    return {};
}

std::error_code configure(UinputFile& file, const DeviceBlueprint& blueprint) {
    if (auto error = enable_all(file, Capability::event_type, blueprint.event_types)) return error;
    if (auto error = enable_all(file, Capability::key, blueprint.keys)) return error;
    if (auto error = enable_all(file, Capability::relative, blueprint.relative_codes)) return error;
    if (auto error = enable_all(file, Capability::property, blueprint.properties)) return error;
    // Every absolute code is enabled before any axis is set up.
    for (const AxisSetup& axis : blueprint.axes) {
        if (auto error = file.enable(Capability::absolute, axis.code)) return error;
    }
    for (const AxisSetup& axis : blueprint.axes) {
        if (auto error = file.setup_axis(axis)) return error;
    }
    if (auto error = file.setup_device(blueprint.identity)) return error;
    return file.create_device();
}

}  // namespace

Result<std::unique_ptr<UinputFile>> create_virtual_device(UinputPort& port, const DeviceBlueprint& blueprint) {
    auto file = port.open();
    if (!file) return fail(os_error_text(file.error()));
    if (auto error = configure(**file, blueprint)) return fail(os_error_text(error));
    // The returned file owns the device, so the device lasts only as long as the caller keeps the
    // file.
    return std::move(*file);
}

std::int32_t last_position(std::uint32_t value) {
    // For example, 1080 gives 1079 and 0 gives 0. Values above 2147483648 are capped at
    // 2147483647, so the result never turns negative.
    const std::uint32_t last = value == 0 ? 0 : value - 1;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(last, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace lumenfold::uinput
