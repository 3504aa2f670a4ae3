// The real uinput binding: plain open/ioctl/write/close on the uinput character device.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/os_error/os_error.h"
#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/uinput_port.h"

namespace lumenfold::uinput {
namespace {

// The records that the event writer builds by hand are the kernel's struct input_event.
static_assert(sizeof(input_event) == kEventRecordSize, "struct input_event must be 24 bytes on this platform");
// The hand-built records put type, code and value at these offsets, so any other layout would make
// the kernel misread every event.
static_assert(offsetof(input_event, type) == 16 && offsetof(input_event, code) == 18 && offsetof(input_event, value) == 20);

// Maps each capability to the ioctl that sets its bit. The final return covers values outside the
// named enumerators.
unsigned long set_bit_request(Capability capability) {
    switch (capability) {
        case Capability::event_type: return UI_SET_EVBIT;
        case Capability::key: return UI_SET_KEYBIT;
        case Capability::relative: return UI_SET_RELBIT;
        case Capability::absolute: return UI_SET_ABSBIT;
        case Capability::property: return UI_SET_PROPBIT;
    }
    return UI_SET_EVBIT;
}

// A negative ioctl result is turned into the OS error. Any other result is success, shown as an
// empty error code.
std::error_code status(int ioctl_result) { return ioctl_result < 0 ? last_os_error() : std::error_code{}; }

class KernelUinputFile final : public UinputFile {
public:
    explicit KernelUinputFile(int fd) : fd_(fd) {}
    // The file owns its descriptor and closes it on destruction. Copying is deleted, so the
    // descriptor is closed only once.
    ~KernelUinputFile() override { ::close(fd_); }
    KernelUinputFile(const KernelUinputFile&) = delete;
    KernelUinputFile& operator=(const KernelUinputFile&) = delete;

    std::error_code enable(Capability capability, std::uint16_t code) override {
        // The event, key or axis code goes to the set-bit ioctl as an int argument.
        return status(::ioctl(fd_, set_bit_request(capability), static_cast<int>(code)));
    }

    std::error_code setup_axis(const AxisSetup& axis) override {
        // Zero-initialised, so every field not copied from the axis stays zero.
        uinput_abs_setup setup{};
        setup.code = axis.code;
        setup.absinfo.value = axis.value;
        setup.absinfo.minimum = axis.minimum;
        setup.absinfo.maximum = axis.maximum;
        setup.absinfo.fuzz = axis.fuzz;
        setup.absinfo.flat = axis.flat;
        setup.absinfo.resolution = axis.resolution;
        return status(::ioctl(fd_, UI_ABS_SETUP, &setup));
    }

    std::error_code setup_device(const DeviceIdentity& identity) override {
        uinput_setup setup{};  // zeroed: the name field stays zero-padded, ff_effects_max 0
        setup.id.bustype = identity.bus_type;
        setup.id.vendor = identity.vendor;
        setup.id.product = identity.product;
        setup.id.version = identity.version;
        // Copies at most one byte less than the name field. A longer name is cut, and the zeroed
        // last byte terminates it.
        std::memcpy(setup.name, identity.name.data(), std::min(identity.name.size(), sizeof(setup.name) - 1));
        return status(::ioctl(fd_, UI_DEV_SETUP, &setup));
    }

    std::error_code create_device() override { return status(::ioctl(fd_, UI_DEV_CREATE)); }
    std::error_code destroy_device() override { return status(::ioctl(fd_, UI_DEV_DESTROY)); }

    std::expected<std::size_t, std::error_code> write(std::span<const std::byte> bytes) override {
        // The descriptor is non-blocking, so a full kernel queue comes back as an error instead of
        // blocking. A short count is returned as it is, for write_report to continue from.
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) return std::unexpected(last_os_error());
        return static_cast<std::size_t>(written);
    }

private:
    int fd_;
};

class KernelUinputPort final : public UinputPort {
public:
    explicit KernelUinputPort(std::filesystem::path device) : device_(std::move(device)) {}

    std::expected<std::unique_ptr<UinputFile>, std::error_code> open() override {
        // Opened write-only, non-blocking and close-on-exec; a failed open returns the OS error
        // instead of a file.
        const int fd = ::open(device_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_os_error());
        return std::make_unique<KernelUinputFile>(fd);
    }

private:
    std::filesystem::path device_;
};

}  // namespace

// The factory hides the concrete kernel port behind the UinputPort interface.
std::unique_ptr<UinputPort> kernel_uinput_port(std::filesystem::path device) {
    return std::make_unique<KernelUinputPort>(std::move(device));
}

}  // namespace lumenfold::uinput
