/*
 * Formats errno values as "description (os error N, NAME)" with glibc's strerrordesc_np and
 * strerrorname_np, which return null for unknown numbers; fixed fallback texts fill those gaps.
 */
#include "common/os_error/os_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace lumenfold {

std::string os_error_text(int error_number) {
    // The _np variants are thread-safe, unlike strerror.
    const char* kind = ::strerrorname_np(error_number);
    const char* description = ::strerrordesc_np(error_number);
    return fmt::format("{} (os error {}, {})", description != nullptr ? description : "Unknown error", error_number,
                       kind != nullptr ? kind : "unknown");
}

std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

// Reads errno as it stands, so it must be called right after the failing call, before anything
// else can change errno.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

}  // namespace lumenfold
