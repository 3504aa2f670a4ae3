// Whether this machine can encode on the GPU: open a small test encoder on each backend.
#include "daemon/encoder/encoder.h"

namespace lumenfold::encoder {
namespace {

constexpr uint32_t kProbeWidth = 640, kProbeHeight = 480, kProbeFps = 30, kProbeBitrate = 100000;
constexpr uint8_t kProbeQuality = 1;
constexpr std::string_view kProbeCodec = "auto";  // HEVC first, H.264 when the GPU offers only that

}  // namespace

HardwareCapabilities Encoder::detect_hardware_capabilities(std::string_view render_node) {
    // Both test encoders are opened, then released together on return.
    auto vaapi = try_init_vaapi(kProbeWidth, kProbeHeight, kProbeFps, kProbeBitrate, kProbeCodec, render_node);
    auto nvenc = try_init_nvenc(kProbeWidth, kProbeHeight, kProbeFps, kProbeBitrate, kProbeQuality, kProbeCodec);
    return {.nvenc = nvenc.has_value(), .vaapi = vaapi.has_value()};
}

bool Encoder::is_hardware_available(std::string_view render_node) {
    const HardwareCapabilities found = detect_hardware_capabilities(render_node);
    return found.vaapi || found.nvenc;
}

}  // namespace lumenfold::encoder
