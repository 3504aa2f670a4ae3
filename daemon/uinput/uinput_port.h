#pragma once
// The kernel-facing seam of the virtual input devices: one open uinput file and the few control
// requests the devices need. The daemon binds the kernel's /dev/uinput; tests bind a recorder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace lumenfold::uinput {

// Which UI_SET_*BIT request enables a code.
enum class Capability : std::uint8_t {
    event_type,  // UI_SET_EVBIT
    key,         // UI_SET_KEYBIT
    relative,    // UI_SET_RELBIT
    absolute,    // UI_SET_ABSBIT
    property,    // UI_SET_PROPBIT
};

// One UI_ABS_SETUP request.
struct AxisSetup {
    std::uint16_t code = 0;
    std::int32_t value = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t fuzz = 0;
    std::int32_t flat = 0;
    std::int32_t resolution = 0;
    bool operator==(const AxisSetup&) const = default;
};

// One UI_DEV_SETUP request (no force-feedback effects).
struct DeviceIdentity {
    std::uint16_t bus_type = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t version = 0;
    std::string name;  // at most 79 bytes reach the kernel's zero-padded 80-byte field
    bool operator==(const DeviceIdentity&) const = default;
};

// One open uinput file. Destroying the object closes the file, which also removes a device
// created through it.
class UinputFile {
public:
    virtual ~UinputFile() = default;
    virtual std::error_code enable(Capability capability, std::uint16_t code) = 0;
    virtual std::error_code setup_axis(const AxisSetup& axis) = 0;
    virtual std::error_code setup_device(const DeviceIdentity& identity) = 0;
    virtual std::error_code create_device() = 0;   // UI_DEV_CREATE
    virtual std::error_code destroy_device() = 0;  // UI_DEV_DESTROY
    // One write() call: the number of bytes accepted, or its error.
    virtual std::expected<std::size_t, std::error_code> write(std::span<const std::byte> bytes) = 0;
};

// Opens uinput files.
class UinputPort {
public:
    virtual ~UinputPort() = default;
    virtual std::expected<std::unique_ptr<UinputFile>, std::error_code> open() = 0;
};

// The kernel's uinput, opened write-only and non-blocking at `device`.
std::unique_ptr<UinputPort> kernel_uinput_port(std::filesystem::path device = "/dev/uinput");

}  // namespace lumenfold::uinput
