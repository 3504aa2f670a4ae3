#pragma once
// The kernel-facing seam of the touchpad inhibitor: evdev device nodes opened read-only, asked
// for their name (EVIOCGNAME) and grabbed or released (EVIOCGRAB). The daemon binds the kernel;
// tests bind a fixture.
#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

namespace lumenfold::inhibitor {

inline constexpr std::size_t kDeviceNameBufferSize = 256;
using DeviceNameBuffer = std::array<char, kDeviceNameBufferSize>;

// One open event device. Destroying the object closes the file, which ends a grab taken through it.
class EvdevFile {
public:
    virtual ~EvdevFile() = default;
    // EVIOCGNAME(256) into a zeroed buffer.
    virtual std::expected<DeviceNameBuffer, std::error_code> name() = 0;
    // EVIOCGRAB with 1 (take exclusive hold) or 0 (release).
    virtual std::error_code grab(bool exclusive) = 0;
};

class EvdevPort {
public:
    virtual ~EvdevPort() = default;
    virtual std::expected<std::unique_ptr<EvdevFile>, std::error_code> open_read_only(const std::filesystem::path& path) = 0;
};

std::shared_ptr<EvdevPort> kernel_evdev_port();

}  // namespace lumenfold::inhibitor
