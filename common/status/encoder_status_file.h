#pragma once
// The one-line encoder status file, "<encoder> (<codec>)" without a line feed, for example
// "NVENC (hevc)" or "libopenh264 (h264)". The daemon writes it whenever it opens an encoder;
// the shell reads it for its displays and writes its own guess after a codec or encoder-mode
// change.
//
// The file lives in /tmp, where any user can plant something at its name first. Reader and writer
// therefore open it the same careful way: a symbolic link is not followed, a FIFO or device is
// never waited on, and only a regular file with a single name, owned by root, by this process's
// user or by the desktop user is used. Anything else is left alone.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumenfold::status {

inline constexpr const char* kEncoderStatusFile = "/tmp/lumenfold_encoder_status.txt";

struct StatusFileError {
    // `refused`: something other than our status file sits at the path (worth a warning);
    // otherwise the file is just missing or not accessible (callers stay quiet).
    bool refused = false;
    std::string message;
};

template <typename T>
using StatusFileResult = std::expected<T, StatusFileError>;

std::string format_encoder_status(std::string_view encoder_name, std::string_view codec_text);

// Creates or truncates the file and writes the status line. `desktop_uid` is the desktop user,
// whose file is rewritten as well as one of our own.
StatusFileResult<void> write_encoder_status(std::string_view encoder_name, std::string_view codec_text, std::uint32_t desktop_uid,
                                            const std::filesystem::path& file = kEncoderStatusFile);

// The file's first bytes (at most a few KiB; the line is far shorter), as text.
StatusFileResult<std::string> read_encoder_status(std::uint32_t desktop_uid, const std::filesystem::path& file = kEncoderStatusFile);

}  // namespace lumenfold::status
