#pragma once
// TouchpadInhibitor keeps the host's own touchpads from moving the pointer while the user touches
// the tablet: it holds their event devices open and grabs them exclusively while the tablet is
// touched, letting them go once no contact has come for a second. Mice and keyboards are never
// held: they are how the user takes the host back. Dropping it closes the devices, which releases
// any grab.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/time/clock.h"
#include "daemon/inhibitor/evdev_port.h"

namespace lumenfold::inhibitor {

// How long the touchpads stay grabbed after the last contact on the tablet.
inline constexpr std::chrono::seconds kTouchpadReleaseDelay{1};

class TouchpadInhibitor {
public:
    // Scans "/dev/input" of the kernel on the real clock. Never fails: without usable devices the
    // list is empty.
    TouchpadInhibitor();
    // Scans `input_dir` (one level, in directory order) through `port`; `clock` times the release.
    TouchpadInhibitor(const std::filesystem::path& input_dir, std::shared_ptr<EvdevPort> port, Clock& clock);

    TouchpadInhibitor(TouchpadInhibitor&&) noexcept = default;

    // Grabs (on) or releases (off) every device; a request for the state already requested
    // issues nothing. Failures are only logged, and not retried until the state changes again.
    void inhibit(bool on);

    // A contact on the tablet: grabs the touchpads (if not yet) and restarts the release delay.
    void contact();
    // Time left until the touchpads are due to be released; nothing while none are grabbed.
    std::optional<Clock::duration> time_until_release() const;
    // Releases the touchpads once kTouchpadReleaseDelay has passed since the last contact.
    void release_if_idle();

    bool inhibited() const { return inhibited_; }
    std::size_t device_count() const { return devices_.size(); }

private:
    std::vector<std::unique_ptr<EvdevFile>> devices_;
    Clock* clock_;
    Clock::time_point last_contact_{};
    bool inhibited_ = false;
};

// Whether a device name (all 256 bytes, as the kernel filled them) names a touchpad of the host:
// not a mouse or keyboard (also not one that comes with a touchpad), nor one of the daemon's own
// virtual devices.
bool is_inhibit_target(const DeviceNameBuffer& name);

}  // namespace lumenfold::inhibitor
