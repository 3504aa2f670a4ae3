// Software encoders: H.264 through libopenh264 or, where FFmpeg lacks it (Debian's build), libx264
// with the same options; HEVC through libx265. Frames are planar YUV 4:2:0 in system memory.
#include "daemon/encoder/encoder_open.h"

namespace lumenfold::encoder {
namespace {

constexpr const char* kOpenH264 = "libopenh264";
constexpr const char* kX264 = "libx264";
constexpr const char* kX265 = "libx265";

// Both software paths share this: allocate the context, open it with the caller's options, then
// allocate a YUV 4:2:0 system frame. The first failing step's error is returned, and the handles
// made so far are released by their owners.
Result<Encoder> open_software(const AVCodec* codec, bool is_h264, uint32_t width, uint32_t height, uint32_t fps,
                              const EncoderOptions& options) {
    auto context = allocate_context({codec, AV_PIX_FMT_YUV420P, width, height, fps});
    if (!context) return std::unexpected(context.error());
    if (auto opened = open_context(**context, options); !opened) return std::unexpected(opened.error());
    auto frame = allocate_frame(AV_PIX_FMT_YUV420P, width, height);
    if (!frame) return std::unexpected(frame.error());
    return EncoderAccess::make({.type = EncoderType::software,
                                .is_h264 = is_h264,
                                .context = std::move(*context),
                                .system_frame = std::move(*frame),
                                .width = width,
                                .height = height});
}

}  // namespace

// Tries libopenh264 before libx264 and returns the first that this FFmpeg build provides. An empty
// view means neither is present.
std::string_view software_h264_encoder_name() {
    for (const char* name : {kOpenH264, kX264}) {
        if (avcodec_find_encoder_by_name(name)) return name;
    }
    return {};
}

Result<Encoder> Encoder::init_software_h264(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                            uint8_t quality, unsigned threads) {
    const std::string_view name = software_h264_encoder_name();
    if (name.empty()) return fail("libopenh264 or libx264 software encoder not found");
    // name.data() points at one of the NUL-terminated constants above, so it is a valid C string.
    // This second lookup finds the same encoder the name check found.
    return open_software(avcodec_find_encoder_by_name(name.data()), true, width, height, fps,
                         software_h264_options(quality, bitrate, fps, threads));
}

// HEVC has only libx265 with no fallback, and unlike the H.264 path this opener takes no thread
// count.
Result<Encoder> Encoder::init_software_hevc(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                            uint8_t quality) {
    const AVCodec* codec = avcodec_find_encoder_by_name(kX265);
    if (!codec) return fail("libx265 software encoder not found");
    return open_software(codec, false, width, height, fps, x265_options(quality, bitrate, fps));
}

}  // namespace lumenfold::encoder
