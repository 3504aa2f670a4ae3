#pragma once
// The one-line encoder status file, "<encoder> (<codec>)" without a line feed, for example
// "NVENC (hevc)" or "libopenh264 (h264)". The daemon writes it whenever it opens an encoder;
// the shell writes its own guess after a codec or encoder-mode change.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumenfold::status {

inline constexpr const char* kEncoderStatusFile = "/tmp/lumenfold_encoder_status.txt";

std::string format_encoder_status(std::string_view encoder_name, std::string_view codec_text);

// Creates or truncates the file; a symbolic link planted at its place in /tmp is refused.
Result<void> write_encoder_status(std::string_view encoder_name, std::string_view codec_text,
                                  const std::filesystem::path& file = kEncoderStatusFile);

}  // namespace lumenfold::status
