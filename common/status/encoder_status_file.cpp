#include "common/status/encoder_status_file.h"

#include <fmt/format.h>

#include "common/files/overwrite_file.h"

namespace lumenfold::status {

std::string format_encoder_status(std::string_view encoder_name, std::string_view codec_text) {
    return fmt::format("{} ({})", encoder_name, codec_text);
}

Result<void> write_encoder_status(std::string_view encoder_name, std::string_view codec_text, const std::filesystem::path& file) {
    return files::overwrite_file_no_follow(file, format_encoder_status(encoder_name, codec_text));
}

}  // namespace lumenfold::status
