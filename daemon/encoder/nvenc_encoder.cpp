// NVENC: frames are converted to NV12 in system memory; the encoder uploads them itself.
#include "daemon/encoder/encoder_open.h"

namespace lumenfold::encoder {

// Frames stay in NV12 system memory with no hardware device or frames context. Any failing step
// returns before EncoderAccess::make, and the handles already allocated are freed by their owning
// deleters.
Result<Encoder> Encoder::try_init_nvenc(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                        uint8_t quality, std::string_view codec) {
    // `codec` picks between the H.264 and HEVC names, and found.is_h264 records which one was
    // taken.
    const FoundEncoder found = find_backend_encoder("h264_nvenc", "hevc_nvenc", codec);
    if (!found.codec) return fail("No NVENC encoder found");
    auto context = allocate_context({found.codec, AV_PIX_FMT_NV12, width, height, fps});
    if (!context) return std::unexpected(context.error());
    if (auto opened = open_context(**context, nvenc_options(quality, bitrate, fps)); !opened) {
        return std::unexpected(opened.error());
    }
    auto frame = allocate_frame(AV_PIX_FMT_NV12, width, height);
    if (!frame) return std::unexpected(frame.error());
    return EncoderAccess::make({.type = EncoderType::nvenc,
                                .is_h264 = found.is_h264,
                                .context = std::move(*context),
                                .system_frame = std::move(*frame),
                                .width = width,
                                .height = height});
}

}  // namespace lumenfold::encoder
