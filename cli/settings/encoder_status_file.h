#pragma once
// The one-line encoder status file the daemon writes ("VA-API (hevc)", "libopenh264 (h264)").
#include <filesystem>
#include <string>

#include "common/config/config.h"

namespace lumenfold::cli {

// Trimmed content, or "Unknown" when it can't be read.
std::string read_encoder_status(const std::filesystem::path& file);

// Rewrites the file from the settings' encoder mode and codec; errors are ignored. The daemon
// overwrites it with the encoder it really opens.
void update_status_file_from_config(const std::filesystem::path& file, const config::Config& settings);

// The status text names a software encoder.
bool is_software_encoder_status(const std::string& status);

}  // namespace lumenfold::cli
