#include "common/files/read_file.h"

#include <array>
#include <fstream>

namespace lumenfold::files {

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read in pieces: /proc and /sys files report no size, and a size reported can change.
    std::string content;
    std::array<char, 64 * 1024> piece;  // not cleared: only what a read fills is used
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > max_bytes - content.size()) return std::nullopt;
        content.append(piece.data(), got);
    }
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace lumenfold::files
