#pragma once
// The niri configuration file this system owns ("90-lumenfold.kdl") and the include line that
// makes niri read it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/output/output_types.h"

namespace lumenfold::output {

inline constexpr const char* kNiriStartMarker = "\n// === LUMENFOLD AUTO-GENERATED CONFIG START ===\n";
inline constexpr const char* kNiriEndMarker = "\n// === LUMENFOLD AUTO-GENERATED CONFIG END ===\n";

std::filesystem::path niri_config_dir(const std::filesystem::path& home);     // .config/niri/config.d
std::filesystem::path niri_output_file(const std::filesystem::path& home);    // .../90-lumenfold.kdl
std::filesystem::path niri_legacy_file(const std::filesystem::path& home);    // .../10-input-and-cursor.kdl

// The output file that switches the virtual output on and maps touch and tablet to `map_target`.
std::string niri_output_file_content(const std::string& map_target, std::uint32_t width, std::uint32_t height,
                                     std::int32_t x, std::int32_t y, float scale);
// The teardown variant: the virtual output off, touch and tablet mapped to `map_target`.
std::string niri_output_off_file_content(const std::string& map_target);

// Text with the generated block between the markers removed (to the end when the end marker is
// missing); the text unchanged when it has no start marker.
std::string without_legacy_generated_block(const std::string& text);
// Removes the generated block from the legacy file when it has one; errors are ignored.
void remove_legacy_generated_block(const std::filesystem::path& home);

// Appends the include line to config.kdl unless it is there, or creates the file.
void ensure_niri_lumenfold_include(const std::filesystem::path& home);

// Writes the output file unless it already holds `content` (keeping its owner), ensures the
// include, and asks niri to reload. A failed write skips the include and the reload.
void install_niri_output_file(const UserContext& context, const std::string& content);

}  // namespace lumenfold::output
