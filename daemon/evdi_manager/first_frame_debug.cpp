#include "daemon/evdi_manager/first_frame_debug.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "common/log/log.h"
#include "common/session/user_context.h"

namespace lumenfold::evdi_manager {

void write_first_frame_debug_ppm_in(const std::filesystem::path& home, std::span<const std::uint8_t> bgra,
                                    std::uint32_t width, std::uint32_t height, std::size_t rgb_nonzero_samples) {
    auto& log = log::daemon();
    const auto directory = home / ".config" / "lumenfold";
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        log.warn("Failed to create EVDI debug frame directory {}: {}", directory.string(), ec.message());
        return;
    }

    std::string image = fmt::format("P6\n{} {}\n255\n", width, height);
    const std::size_t pixels = std::min<std::size_t>(std::size_t{width} * height, bgra.size() / 4);
    image.reserve(image.size() + pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* px = bgra.data() + p * 4;
        image.push_back(static_cast<char>(px[2]));
        image.push_back(static_cast<char>(px[1]));
        image.push_back(static_cast<char>(px[0]));
    }

    const auto path = directory / "evdi-first-frame.ppm";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (file) file.close();
    if (!file) {
        log.warn("Failed to write first converted EVDI frame to {}: {}", path.string(), std::strerror(errno));
        return;
    }
    log.info("Wrote first converted EVDI frame to {} (rgb nonzero sample {})", path.string(), rgb_nonzero_samples);
}

void write_first_frame_debug_ppm(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::size_t rgb_nonzero_samples) {
    write_first_frame_debug_ppm_in(session::resolve_user_context().home, bgra, width, height, rgb_nonzero_samples);
}

}  // namespace lumenfold::evdi_manager
