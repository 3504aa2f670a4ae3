/*
 * Connects the shell's settings commands to the encoder status file: reads and writes both go
 * through the status library with the current user's uid and env.encoder_status_file, and
 * is_software_encoder_status judges the text read back. Each path reports only a refused file, as
 * a yellow warning on env.err; other failures pass silently, with reads then yielding "Unknown".
 */
#include "cli/settings/encoder_status_file.h"

#include "cli/shell/style.h"
#include "common/session/user_context.h"
#include "common/status/encoder_status_file.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

void warn_if_refused(const ShellEnv& env, const status::StatusFileError& error) {
    if (error.refused) style::say(*env.err, style::kYellow, "Warning: encoder status file " + error.message);
}

}  // namespace

std::string read_encoder_status(const ShellEnv& env) {
    const auto content = status::read_encoder_status(session::resolve_user_context().uid, env.encoder_status_file);
    if (!content) {
        warn_if_refused(env, content.error());
        return "Unknown";
    }
    return text::trimmed(*content);
}

void update_status_file_from_config(const ShellEnv& env, const config::Config& settings) {
    // The shell can only guess the encoder; the daemon rewrites the file with the one it opens.
    const bool software = settings.encoder_mode == "software" || settings.encoder_mode == "sw";
    const char* encoder = software ? "libopenh264" : "VA-API";
    // Software mode always writes h264; otherwise the codec follows video_codec, case-blind, with
    // every value other than "h264" written as hevc, so "H264" under "hw" gives VA-API with h264.
    const char* codec = software || text::to_lower(settings.video_codec) == "h264" ? "h264" : "hevc";
    const auto written = status::write_encoder_status(encoder, codec, session::resolve_user_context().uid, env.encoder_status_file);
    if (!written) warn_if_refused(env, written.error());
}

bool is_software_encoder_status(const std::string& status) {
    // Every software encoder the daemon may open, HEVC's libx265 included.
    for (const char* name : {"libopenh264", "libx264", "libx265", "Software"})
        if (status.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace lumenfold::cli
