#pragma once
// A virtual input device described as data, and the one routine that creates any of them.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "daemon/uinput/uinput_port.h"

namespace lumenfold::uinput {

// Identity shared by the three devices: USB bus, the project's vendor id, version 1.
inline constexpr std::uint16_t kBusUsb = 0x0003;
inline constexpr std::uint16_t kVendorId = 0x2506;
inline constexpr std::uint16_t kDeviceVersion = 1;
// Units per millimetre of the absolute position axes.
inline constexpr std::int32_t kPositionResolution = 40;

struct DeviceBlueprint {
    DeviceIdentity identity;
    std::vector<std::uint16_t> event_types;
    std::vector<std::uint16_t> keys;
    std::vector<std::uint16_t> relative_codes;
    std::vector<std::uint16_t> properties;
    std::vector<AxisSetup> axes;  // each enabled, then set up, in this order
};

// Opens a uinput file and creates the device: event types, keys, relative codes, properties,
// absolute codes, axis set-ups, identity, create. The first failing request ends the creation
// with its operating-system error; the file is closed then, so nothing is left behind.
Result<std::unique_ptr<UinputFile>> create_virtual_device(UinputPort& port, const DeviceBlueprint& blueprint);

// `value - 1`, stopping at 0, as an axis maximum.
std::int32_t last_position(std::uint32_t value);

}  // namespace lumenfold::uinput
