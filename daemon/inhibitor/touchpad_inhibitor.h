#pragma once
// TouchpadInhibitor keeps the host's own touchpads and mice from moving the pointer while the
// user touches the tablet: it holds their event devices open and grabs them exclusively on
// request. Dropping it closes the devices, which releases any grab.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/inhibitor/evdev_port.h"

namespace lumenfold::inhibitor {

class TouchpadInhibitor {
public:
    // Scans "/dev/input" of the kernel. Never fails: without usable devices the list is empty.
    TouchpadInhibitor();
    // Scans `input_dir` (one level, in directory order) through `port`.
    TouchpadInhibitor(const std::filesystem::path& input_dir, std::shared_ptr<EvdevPort> port);

    TouchpadInhibitor(TouchpadInhibitor&&) noexcept = default;
    TouchpadInhibitor& operator=(TouchpadInhibitor&&) noexcept = default;

    // Grabs (on) or releases (off) every device; a request for the state already requested
    // issues nothing. Failures are only logged, and not retried until the state changes again.
    void inhibit(bool on);

    bool inhibited() const { return inhibited_; }
    std::size_t device_count() const { return devices_.size(); }

private:
    std::vector<std::unique_ptr<EvdevFile>> devices_;
    bool inhibited_ = false;
};

// Whether a device name (all 256 bytes, as the kernel filled them) names a touchpad or mouse of
// the host rather than one of the daemon's own virtual devices.
bool is_inhibit_target(const DeviceNameBuffer& name);

}  // namespace lumenfold::inhibitor
