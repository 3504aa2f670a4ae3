#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenfold::files {

// Larger than any file this program reads whole (settings, /proc and /sys texts, a desktop's
// configuration); a file in a user's tree can be made any size.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{64} << 20;

// The whole content of a file as bytes, or nothing when it cannot be opened or read, or holds
// more than `max_bytes` (nothing beyond that bound is read into memory).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxWholeFileBytes);

}  // namespace lumenfold::files
