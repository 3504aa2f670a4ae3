// The real evdev binding: open/ioctl/close on the event device nodes.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/os_error/os_error.h"
#include "daemon/inhibitor/evdev_port.h"

namespace lumenfold::inhibitor {
namespace {

// _IOC(read, 'E', 0x06, 256). Note 0x81005506 (type 'U') would be a uinput request, not this one.
static_assert(EVIOCGNAME(kDeviceNameBufferSize) == 0x81004506u);
// The request encodes an int-sized argument, and grab() passes 1 or 0 as that int by value.
static_assert(EVIOCGRAB == 0x40044590u);

// Owns one descriptor for its whole life; copying is deleted so that two objects never close the
// same descriptor.
class KernelEvdevFile final : public EvdevFile {
public:
    explicit KernelEvdevFile(int fd) : fd_(fd) {}
    ~KernelEvdevFile() override { ::close(fd_); }
    KernelEvdevFile(const KernelEvdevFile&) = delete;
    KernelEvdevFile& operator=(const KernelEvdevFile&) = delete;

    std::expected<DeviceNameBuffer, std::error_code> name() override {
        // Zeroed first, so every byte after the name the kernel writes stays zero.
        DeviceNameBuffer buffer{};
        if (::ioctl(fd_, EVIOCGNAME(kDeviceNameBufferSize), buffer.data()) < 0) return std::unexpected(last_os_error());
        return buffer;
    }

    std::error_code grab(bool exclusive) override {
        if (::ioctl(fd_, EVIOCGRAB, exclusive ? 1 : 0) < 0) return last_os_error();
        return {};
    }

private:
    int fd_;
};

class KernelEvdevPort final : public EvdevPort {
public:
    std::expected<std::unique_ptr<EvdevFile>, std::error_code> open_read_only(const std::filesystem::path& path) override {
        // O_CLOEXEC keeps the descriptor, and with it any grab, out of the programs the daemon
        // runs.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_os_error());
        return std::make_unique<KernelEvdevFile>(fd);
    }
};

}  // namespace

std::shared_ptr<EvdevPort> kernel_evdev_port() {
    // Created on the first call and shared by every later caller; the stateless port has nothing
    // to keep apart.
    static const auto port = std::make_shared<KernelEvdevPort>();
    return port;
}

}  // namespace lumenfold::inhibitor
