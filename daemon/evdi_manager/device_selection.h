#pragma once
// Finding and opening the EVDI device node. The device folders are parameters so tests can hand
// in fixture trees; the defaults are the real ones.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/evdi_manager/display_device.h"

namespace lumenfold::evdi_manager {

struct EvdiPaths {
    std::filesystem::path dri_dir = "/dev/dri";
    std::filesystem::path sysfs_evdi = "/sys/devices/evdi";
};

enum class OpenError { KernelModuleNotInstalled, KernelModuleOutdated, NonexistentDevice, NotEvdiDevice, Unknown };
std::string_view to_string(OpenError error);

struct ModuleVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// Quick check before a client is streamed to: the EVDI kernel module is loaded (its version file
// reads) and an EVDI card exists (a "cardN" node the driver reports available) or the module can
// add one (its "add" file). A GPU's own card node does not count.
bool is_evdi_available(DisplayDriver& driver, const EvdiPaths& paths = {});

// The highest card number N under the DRM folder ("cardN") that the driver reports available.
std::optional<int> select_evdi_device(DisplayDriver& driver, const std::filesystem::path& dri_dir);

// The first "major.minor.patch" in the module's version file; nullopt when unreadable or absent.
std::optional<ModuleVersion> read_module_version(const std::filesystem::path& sysfs_evdi);

// Checks the kernel module version (1.9 or later within major 1), checks the node again and
// opens it.
std::expected<std::unique_ptr<DisplayHandle>, OpenError> open_evdi_device(DisplayDriver& driver, int card_number,
                                                                          const std::filesystem::path& sysfs_evdi);

}  // namespace lumenfold::evdi_manager
