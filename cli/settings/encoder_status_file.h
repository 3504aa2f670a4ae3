#pragma once
// The one-line encoder status file the daemon writes ("VA-API (hevc)", "libopenh264 (h264)"),
// read and written the same careful way as the daemon does (common/status/encoder_status_file.h).
#include <string>

#include "cli/shell/shell_env.h"
#include "common/config/config.h"

namespace lumenfold::cli {

// Trimmed content of env.encoder_status_file, or "Unknown" when it can't be read. Something
// planted in its place (a FIFO, a link, another user's file) also prints a warning on env.err.
std::string read_encoder_status(const ShellEnv& env);

// Rewrites the file from the settings' encoder mode and codec. Errors are ignored, apart from the
// warning about something planted in its place. The daemon overwrites it with the encoder it
// really opens.
void update_status_file_from_config(const ShellEnv& env, const config::Config& settings);

// The status text names a software encoder.
bool is_software_encoder_status(const std::string& status);

}  // namespace lumenfold::cli
