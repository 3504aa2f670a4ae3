// Which encoder a session gets: the mode decides between the GPU backends (VA-API, then NVENC) and
// the software encoders, with the fall-backs each mode allows.
#include <fmt/format.h>

#include "common/log/log.h"
#include "daemon/encoder/encoder_open.h"
#include "daemon/encoder/hardware_probe.h"

namespace lumenfold::encoder {
namespace {

Result<Encoder> try_hardware(const EncoderOpeners& openers, std::string_view codec, uint32_t width, uint32_t height,
                             uint32_t fps, uint32_t bitrate, uint8_t quality) {
    if (auto vaapi = openers.vaapi(width, height, fps, bitrate, codec)) {
        log::daemon().info("Successfully initialized VA-API hardware encoder!");
        return vaapi;
    }
    if (auto nvenc = openers.nvenc(width, height, fps, bitrate, quality, codec)) {
        log::daemon().info("Successfully initialized NVENC hardware encoder!");
        return nvenc;
    }
    return fail("no hardware encoder");  // the caller words its own message
}

// The log name of the software H.264 encoder that will be opened.
std::string software_h264_label() {
    const std::string_view name = software_h264_encoder_name();
    return std::string(name.empty() ? "libopenh264" : name);
}

}  // namespace

const EncoderOpeners& real_encoder_openers() {
    // A GPU backend that the probe did not see encode is not opened for a session: a driver that
    // opens but cannot encode never gets a stream, and an absent device costs no FFmpeg errors.
    static const EncoderOpeners openers = [] {
        EncoderOpeners gated = direct_encoder_openers();
        gated.vaapi = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, std::string_view codec) -> Result<Encoder> {
            if (!Encoder::hardware_capabilities().vaapi) return fail("No working VA-API encoder");
            return Encoder::try_init_vaapi(w, h, fps, bitrate, codec);
        };
        gated.nvenc = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, uint8_t quality,
                         std::string_view codec) -> Result<Encoder> {
            if (!Encoder::hardware_capabilities().nvenc) return fail("No working NVENC encoder");
            return Encoder::try_init_nvenc(w, h, fps, bitrate, quality, codec);
        };
        return gated;
    }();
    return openers;
}

Result<Encoder> Encoder::new_with_mode(EncoderMode mode, std::string_view codec, uint32_t width, uint32_t height,
                                       uint32_t fps, uint32_t bitrate, uint8_t quality) {
    return new_with_mode(mode, codec, width, height, fps, bitrate, quality, real_encoder_openers());
}

Result<Encoder> Encoder::new_with_mode(EncoderMode mode, std::string_view codec, uint32_t width, uint32_t height,
                                       uint32_t fps, uint32_t bitrate, uint8_t quality,
                                       const EncoderOpeners& openers) {
    const bool h264 = requests_h264(codec);
    switch (mode) {
        case EncoderMode::auto_select: {
            if (auto hardware = try_hardware(openers, codec, width, height, fps, bitrate, quality)) return hardware;
            // Only the exact lower-case "auto" allows the H.264 fall-back besides an H.264 request.
            if (h264 || codec == "auto") {
                log::daemon().warn("Hardware acceleration not available. Using {} (H.264) software encoder.",
                                   software_h264_label());
                return openers.software_h264(width, height, fps, bitrate, quality);
            }
            return fail(
                "Hardware acceleration not available. HEVC (H.265) software encoding is not supported due to "
                "licensing restrictions. Please use H.264.");
        }
        case EncoderMode::hardware: {
            if (auto hardware = try_hardware(openers, codec, width, height, fps, bitrate, quality)) return hardware;
            return fail("Hardware encoding requested but not available. No VA-API or NVENC device found.");
        }
        case EncoderMode::software: {
            if (h264) return openers.software_h264(width, height, fps, bitrate, quality);
            if (auto hevc = openers.software_hevc(width, height, fps, bitrate, quality)) return hevc;
            log::daemon().warn("HEVC software encoder not available. Falling back to H.264 software encoder.");
            return openers.software_h264(width, height, fps, bitrate, quality);
        }
    }
    return fail(fmt::format("Unknown encoder mode {}", static_cast<int>(mode)));
}

}  // namespace lumenfold::encoder
