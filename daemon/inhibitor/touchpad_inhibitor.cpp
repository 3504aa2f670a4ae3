/*
 * Finds the host's touchpads once and then grabs and releases them around tablet contacts. The
 * constructor keeps open only those event devices whose name passes is_inhibit_target. contact()
 * stamps the time and grabs; release_if_idle() releases once the delay has passed;
 * time_until_release() tells the caller how long to wait before asking. inhibited_ holds the
 * requested state that all three share.
 */
#include "daemon/inhibitor/touchpad_inhibitor.h"

#include <algorithm>
#include <string_view>

#include "common/log/log.h"
#include "common/os_error/os_error.h"
#include "common/text/text.h"

namespace lumenfold::inhibitor {
namespace {

// Decodes all 256 bytes, zero padding included; trailing zeros never change the word searches
// below.
std::string name_text(const DeviceNameBuffer& name) { return text::decode_lenient(std::string_view(name.data(), name.size())); }

// The name as the device reports it, without the zero padding.
std::string printable_name(const DeviceNameBuffer& name) {
    std::string printable = name_text(name);
    while (!printable.empty() && printable.back() == '\0') printable.pop_back();
    return printable;
}

}  // namespace

bool is_inhibit_target(const DeviceNameBuffer& name) {
    // Lowercased first, so "TouchPad" matches while "TouchPad Mouse" is still excluded.
    const std::string lower = text::to_lower(name_text(name));
    const auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // "LumenFold ..." are the daemon's own virtual devices.
    return contains("touchpad") && !contains("mouse") && !contains("keyboard") && !contains("lumenfold");
}

TouchpadInhibitor::TouchpadInhibitor() : TouchpadInhibitor("/dev/input", kernel_evdev_port(), real_clock()) {}

TouchpadInhibitor::TouchpadInhibitor(const std::filesystem::path& input_dir, std::shared_ptr<EvdevPort> port, Clock& clock)
    : clock_(&clock) {
    std::error_code error;
    std::filesystem::directory_iterator entries(input_dir, error);
    // An unreadable directory leaves the list empty; the error_code overloads keep the scan from
    // throwing.
    if (error) return;
    for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (error) break;
        const std::filesystem::path path = entry->path();
        // Searches the whole path text, so the word also matches in a directory part of the path.
        if (text::decode_lenient(path.native()).find("event") == std::string::npos) continue;
        auto file = port->open_read_only(path);
        if (!file) continue;
        auto name = (*file)->name();
        if (!name || !is_inhibit_target(*name)) continue;  // the file closes here
        log::daemon().info("TouchpadInhibitor: Found target device: {}", printable_name(*name));
        devices_.push_back(std::move(*file));
    }
}

void TouchpadInhibitor::inhibit(bool on) {
    if (on == inhibited_) return;
    // Set before the grabs, so a device that fails to grab still counts as inhibited until the
    // state is flipped.
    inhibited_ = on;
    for (const auto& device : devices_) {
        if (auto error = device->grab(on)) log::daemon().warn("TouchpadInhibitor: Failed to grab device: {}", os_error_text(error));
    }
}

void TouchpadInhibitor::contact() {
    last_contact_ = clock_->now();
    inhibit(true);
}

std::optional<Clock::duration> TouchpadInhibitor::time_until_release() const {
    if (!inhibited_) return std::nullopt;
    // Example: contact at t and now t+0.3 s gives 0.7 s; at t+1.2 s the negative 0.2 s is clamped
    // to zero.
    const Clock::duration left = last_contact_ + kTouchpadReleaseDelay - clock_->now();
    return std::max(left, Clock::duration::zero());
}

void TouchpadInhibitor::release_if_idle() {
    // The check uses >=, so exactly one second after the last contact already releases.
    if (inhibited_ && clock_->now() - last_contact_ >= kTouchpadReleaseDelay) inhibit(false);
}

}  // namespace lumenfold::inhibitor
