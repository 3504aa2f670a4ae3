/*
 * Holds the steps every backend shares to open an encoder. They pick the backend's H.264 or HEVC
 * codec from the requested text, allocate a context with a validated size and rate, open it with
 * the ordered option list, and allocate the system-memory frame. Each step reports failure as an
 * error message in its Result.
 */
#include "daemon/encoder/encoder_open.h"

#include <climits>
#include <fmt/format.h>

#include "common/geometry/frame_size.h"

namespace lumenfold::encoder {

bool requests_h264(std::string_view codec) {
    constexpr std::string_view h264 = "h264";
    if (codec.size() != h264.size()) return false;
    for (size_t i = 0; i < h264.size(); ++i) {
        // Only ASCII A-Z are folded, so "H264" matches while other spellings such as "h.264" or
        // "avc" prefer HEVC.
        const char c = codec[i] >= 'A' && codec[i] <= 'Z' ? static_cast<char>(codec[i] - 'A' + 'a') : codec[i];
        if (c != h264[i]) return false;
    }
    return true;
}

FoundEncoder find_backend_encoder(const char* h264_name, const char* hevc_name, std::string_view codec) {
    const bool h264_first = requests_h264(codec);
    const char* first = h264_first ? h264_name : hevc_name;
    const char* second = h264_first ? hevc_name : h264_name;
    // For codec "hevc" the HEVC name is tried first; without it the H.264 encoder comes back with
    // is_h264 true, and if neither is found the codec stays null.
    if (const AVCodec* found = avcodec_find_encoder_by_name(first)) return {found, h264_first};
    if (const AVCodec* found = avcodec_find_encoder_by_name(second)) return {found, !h264_first};
    return {};
}

Result<CodecContextPtr> allocate_context(const OpenSpec& spec) {
    // Every backend opens through here: no encoder is given a frame larger than capture delivers.
    if (spec.width == 0 || spec.height == 0 || spec.fps == 0 || spec.width > geometry::kMaxFrameSide ||
        spec.height > geometry::kMaxFrameSide || spec.fps > INT_MAX) {
        return fail(fmt::format("Invalid encoder parameters: {}x{} at {} fps", spec.width, spec.height, spec.fps));
    }
    CodecContextPtr context(avcodec_alloc_context3(spec.codec));
    if (!context) return fail(fmt::format("Failed to allocate the {} encoder context", spec.codec->name));
    context->width = static_cast<int>(spec.width);
    context->height = static_cast<int>(spec.height);
    context->time_base = AVRational{1, static_cast<int>(spec.fps)};
    context->framerate = AVRational{static_cast<int>(spec.fps), 1};
    context->pix_fmt = spec.pixel_format;
    return context;
}

Result<void> open_context(AVCodecContext& context, const EncoderOptions& options) {
    AVDictionary* raw = nullptr;
    for (const auto& [key, value] : options) av_dict_set(&raw, key.c_str(), value.c_str(), 0);
    const int result = avcodec_open2(&context, context.codec, &raw);
    // Taking ownership only after the open call frees the dictionary on both success and failure.
    DictionaryPtr unused(raw);  // options the encoder did not take stay here and are dropped
    if (result < 0) return fail(ffmpeg_error_text(result));
    return {};
}

Result<FramePtr> allocate_frame(AVPixelFormat format, uint32_t width, uint32_t height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return fail("Failed to allocate a video frame");
    frame->format = format;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    if (const int result = av_frame_get_buffer(frame.get(), 32); result < 0) {
        return fail(fmt::format("Failed to allocate video frame buffers: {}", ffmpeg_error_text(result)));
    }
    return frame;
}

}  // namespace lumenfold::encoder
