#include "cli/settings/encoder_status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/text/text.h"

namespace lumenfold::cli {

std::string read_encoder_status(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return "Unknown";
    return text::trimmed(std::string(std::istreambuf_iterator<char>(in), {}));
}

void update_status_file_from_config(const std::filesystem::path& file, const config::Config& settings) {
    std::string line;
    if (settings.encoder_mode == "software" || settings.encoder_mode == "sw") line = "libopenh264 (h264)";
    else if (text::to_lower(settings.video_codec) == "h264") line = "VA-API (h264)";
    else line = "VA-API (hevc)";
    // The file lives in a world-writable directory: never follow a planted link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

bool is_software_encoder_status(const std::string& status) {
    for (const char* name : {"libopenh264", "libx264", "Software"})
        if (status.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace lumenfold::cli
