/*
 * Adapts the FFmpeg encoder to the session's SessionEncoder interface. The factory opens an
 * encoder::Encoder from the request's mode, codec, size, rate, bitrate and preset, wraps it in
 * FfmpegSessionEncoder and hands it out as a unique_ptr, and each call is forwarded to the wrapped
 * encoder.
 */
#include "daemon/transport/wifi/session_encoder.h"

namespace lumenfold::transport::wifi {
namespace {

class FfmpegSessionEncoder final : public SessionEncoder {
public:
    explicit FfmpegSessionEncoder(encoder::Encoder encoder) : encoder_(std::move(encoder)) {}

    Result<void> encode_frame(const encoder::BgraPicture& picture, bool force_key_frame, std::vector<std::uint8_t>& packet) override {
        return encoder_.encode_frame(picture, force_key_frame, packet);
    }
    bool is_software() const override { return encoder_.type() == encoder::EncoderType::software; }
    // Anything that is not H.264 is reported as HEVC.
    bool is_hevc() const override { return !encoder_.is_h264(); }
    std::string_view name() const override { return encoder_.name(); }

private:
    encoder::Encoder encoder_;
};

}  // namespace

EncoderFactory ffmpeg_encoder_factory() {
    return [](const EncoderRequest& request) -> Result<std::unique_ptr<SessionEncoder>> {
        auto opened = encoder::Encoder::new_with_mode(request.mode, request.codec, request.width, request.height,
                                                      request.fps, request.bitrate, request.preset);
        // An encoder that fails to open returns its own error unchanged; no other mode or codec is
        // tried here.
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<FfmpegSessionEncoder>(std::move(*opened));
    };
}

}  // namespace lumenfold::transport::wifi
