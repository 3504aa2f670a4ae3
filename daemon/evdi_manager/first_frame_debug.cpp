/*
 * Writes a debug PPM of a BGRA frame into the user's config folder, but only when the environment
 * variable is set. The pixels are first repacked into RGB in memory. The folder is then created
 * and the file written under the home owner's identity. Any failure is logged as a warning and
 * never returned to the caller.
 */
#include "daemon/evdi_manager/first_frame_debug.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/files/overwrite_file.h"
#include "common/log/log.h"
#include "common/session/user_context.h"
#include "common/session/user_files.h"

namespace lumenfold::evdi_manager {
namespace {

std::string ppm_image(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    std::string image = fmt::format("P6\n{} {}\n255\n", width, height);
    // Never reads past the buffer: the count is whichever is smaller, width × height or the whole
    // pixels that bgra actually holds.
    const std::size_t pixels = std::min<std::size_t>(std::size_t{width} * height, bgra.size() / 4);
    image.reserve(image.size() + pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* px = bgra.data() + p * 4;
        // P6 expects red, green, blue; BGRA keeps these at bytes 2, 1 and 0, and the fourth byte
        // is dropped.
        image.push_back(static_cast<char>(px[2]));
        image.push_back(static_cast<char>(px[1]));
        image.push_back(static_cast<char>(px[0]));
    }
    return image;
}

}  // namespace

bool first_frame_debug_enabled() { return std::getenv(kFirstFrameDebugVariable) != nullptr; }

void write_first_frame_debug_ppm_in(const std::filesystem::path& home, std::span<const std::uint8_t> bgra,
                                    std::uint32_t width, std::uint32_t height, std::size_t rgb_nonzero_samples) {
    auto& log = log::daemon();
    const auto directory = home / ".config" / "lumenfold";
    const auto path = directory / "evdi-first-frame.ppm";
    const std::string image = ppm_image(bgra, width, height);

    // Set inside the lambda so the two failure logs below can tell a directory failure (still
    // false) from a write failure (true).
    bool folder_made = false;
    // As the home's owner; the picture is a screenshot, readable by that user only, and a link at
    // its name is refused.
    auto written = session::as_owner_of_tree(directory, [&]() -> Result<void> {
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec) return fail(ec.message());
        folder_made = true;
        return files::write_file_contents(path, image, files::WriteOptions{.create_mode = 0600, .exact_mode = 0600});
    });
    if (!written && !folder_made) {
        log.warn("Failed to create EVDI debug frame directory {}: {}", directory.string(), written.error().message);
        return;
    }
    if (!written) {
        log.warn("Failed to write first converted EVDI frame to {}: {}", path.string(), written.error().message);
        return;
    }
    log.info("Wrote first converted EVDI frame to {} (rgb nonzero sample {})", path.string(), rgb_nonzero_samples);
}

void write_first_frame_debug_ppm(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::size_t rgb_nonzero_samples) {
    if (!first_frame_debug_enabled()) return;
    // The user's home is resolved only after the enabled check, so a normal run does no lookup.
    write_first_frame_debug_ppm_in(session::resolve_user_context().home, bgra, width, height, rgb_nonzero_samples);
}

}  // namespace lumenfold::evdi_manager
