#pragma once
// What the backends share to open an encoder: the codec choice, the context set-up with its
// options, the system-memory frame, and the assembly of an Encoder from its parts.
#include <initializer_list>
#include <string_view>

#include "common/result.h"
#include "daemon/encoder/encoder.h"
#include "daemon/encoder/encoder_options.h"
#include "daemon/encoder/ffmpeg.h"

namespace lumenfold::encoder {

// "h264" in any letter case (exactly four characters) asks for H.264; any other text prefers HEVC.
bool requests_h264(std::string_view codec);

struct FoundEncoder {
    const AVCodec* codec = nullptr;
    bool is_h264 = false;
};

// The H.264 and HEVC encoder of one backend, the requested codec first; the flag follows the one found.
FoundEncoder find_backend_encoder(const char* h264_name, const char* hevc_name, std::string_view codec);

struct OpenSpec {
    const AVCodec* codec;
    AVPixelFormat pixel_format;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
};

// A context with the common fields set: size, time base 1/fps, frame rate fps/1, pixel format.
Result<CodecContextPtr> allocate_context(const OpenSpec& spec);
// Opens the context with the options in their order; FFmpeg's error text on failure.
Result<void> open_context(AVCodecContext& context, const EncoderOptions& options);
// A system-memory frame of the size and format with 32-byte aligned buffers.
Result<FramePtr> allocate_frame(AVPixelFormat format, uint32_t width, uint32_t height);

struct EncoderAccess {
    static Encoder make(Encoder::Parts parts) { return Encoder(std::move(parts)); }
};

}  // namespace lumenfold::encoder
