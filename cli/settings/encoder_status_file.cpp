#include "cli/settings/encoder_status_file.h"

#include <fstream>
#include <iterator>

#include "common/status/encoder_status_file.h"
#include "common/text/text.h"

namespace lumenfold::cli {

std::string read_encoder_status(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return "Unknown";
    return text::trimmed(std::string(std::istreambuf_iterator<char>(in), {}));
}

void update_status_file_from_config(const std::filesystem::path& file, const config::Config& settings) {
    // The shell can only guess the encoder; the daemon rewrites the file with the one it opens.
    const bool software = settings.encoder_mode == "software" || settings.encoder_mode == "sw";
    const char* encoder = software ? "libopenh264" : "VA-API";
    const char* codec = software || text::to_lower(settings.video_codec) == "h264" ? "h264" : "hevc";
    (void)status::write_encoder_status(encoder, codec, file);
}

bool is_software_encoder_status(const std::string& status) {
    for (const char* name : {"libopenh264", "libx264", "Software"})
        if (status.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace lumenfold::cli
