#pragma once
// The encoder as a session sees it: a small table of what the encoding task needs, so that the
// task's rules (dynamic changes, software fallback) can be exercised with scripted encoders.
// The daemon binds the FFmpeg encoders of daemon/encoder.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "daemon/encoder/encoder.h"

namespace lumenfold::transport::wifi {

class SessionEncoder {
public:
    virtual ~SessionEncoder() = default;
    // Encodes one picture read in place; the stream bytes ready now (maybe none) replace the
    // contents of `packet`, whose memory is reused.
    virtual Result<void> encode_frame(const encoder::BgraPicture& picture, bool force_key_frame, std::vector<std::uint8_t>& packet) = 0;
    virtual bool is_software() const = 0;
    virtual bool is_hevc() const = 0;
    // "VA-API", "NVENC", or the software encoder's own name ("libopenh264", "libx264", "libx265").
    virtual std::string_view name() const = 0;
};

struct EncoderRequest {
    encoder::EncoderMode mode = encoder::EncoderMode::auto_select;
    std::string_view codec;  // the settings' text: "auto", "h264", "hevc", ...
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint8_t preset = 0;
};

using EncoderFactory = std::function<Result<std::unique_ptr<SessionEncoder>>(const EncoderRequest&)>;

// Encoder::new_with_mode behind the seam.
EncoderFactory ffmpeg_encoder_factory();

// The encoder status line's codec text: "hevc" or "h264".
inline std::string_view codec_text(const SessionEncoder& encoder) { return encoder.is_hevc() ? "hevc" : "h264"; }

}  // namespace lumenfold::transport::wifi
