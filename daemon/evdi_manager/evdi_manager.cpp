/*
 * Binds EvdiManager to the real system: the two-argument constructor delegates with
 * EvdiSystem::real(), and the availability check uses the libevdi driver with default paths.
 */
#include "daemon/evdi_manager/evdi_manager.h"

#include "daemon/evdi_manager/libevdi_binding.h"

namespace lumenfold::evdi_manager {

EvdiSystem EvdiSystem::real() {
    // Paths stay default-constructed, the same as the availability check uses.
    return EvdiSystem{.driver = &libevdi_driver(), .clock = &real_clock(), .paths = {}, .desktop = real_desktop_link()};
}

EvdiManager::EvdiManager(std::uint32_t width, std::uint32_t height) : EvdiManager(width, height, EvdiSystem::real()) {}

EvdiManager::EvdiManager(std::uint32_t width, std::uint32_t height, EvdiSystem system)
    : width_(width), height_(height), system_(std::move(system)) {}

bool EvdiManager::is_evdi_available() { return evdi_manager::is_evdi_available(libevdi_driver(), EvdiPaths{}); }

}  // namespace lumenfold::evdi_manager
