#pragma once
// Which tablets may stream over WiFi. A WiFi device is its reported model plus the address the
// daemon observed it at. The user approves devices with the shell ("devices approve"); a device
// that connects over USB is approved by that connection for the WiFi address it reports there.
// Devices that tried and were refused wait in a short pending list for the user to see.
//
// Both lists live in files of their own in the desktop user's data directory, apart from
// config.json, so that changing a setting never grants access:
//   approved-devices.json   the allow-list
//   pending-devices.json    the newest refused devices, at most kMaxPendingDevices
// The files are mode 0600 and owned by the desktop user; both programs read them as hostile
// input (bounded size, entries checked, control characters removed).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/approval/device_list.h"
#include "common/result.h"

namespace lumenfold::approval {

inline constexpr std::size_t kMaxPendingDevices = 16;
inline constexpr std::size_t kMaxApprovedDevices = 64;
inline constexpr std::string_view kApprovedFileName = "approved-devices.json";
inline constexpr std::string_view kPendingFileName = "pending-devices.json";

// The two lists in one data directory.
class WifiApprovals {
public:
    // Files are written with mode 0600, owned by `owner`:`group`.
    WifiApprovals(std::filesystem::path data_dir, uid_t owner, gid_t group);
    // The desktop user's data directory; files owned by the desktop user when running as root,
    // else by the running account.
    static WifiApprovals for_desktop_user();

    std::vector<WifiDevice> approved() const;
    std::vector<WifiDevice> pending() const;
    bool is_approved(const WifiDevice& device) const;
    // Some approved device has this address (in any spelling of it).
    bool approves_address(std::string_view address) const;

    // Adds the device as the newest approved one (the oldest beyond kMaxApprovedDevices is
    // dropped) and takes it off the pending list.
    Result<void> approve(const WifiDevice& device);
    // Puts the device at the newest end of the pending list (the oldest beyond
    // kMaxPendingDevices is dropped).
    Result<void> record_pending(const WifiDevice& device);
    // Removes every approved and pending entry of the model (same_model_name); how many were
    // approved.
    Result<std::size_t> forget(std::string_view model);

    std::filesystem::path approved_file() const { return data_dir_ / kApprovedFileName; }
    std::filesystem::path pending_file() const { return data_dir_ / kPendingFileName; }

private:
    Result<void> write(const std::filesystem::path& file, const std::vector<WifiDevice>& devices) const;

    std::filesystem::path data_dir_;
    uid_t owner_;
    gid_t group_;
};

}  // namespace lumenfold::approval
