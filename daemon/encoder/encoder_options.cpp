#include "daemon/encoder/encoder_options.h"

#include <array>

namespace lumenfold::encoder {
namespace {

struct PresetBand {
    uint8_t highest_quality;  // the band covers qualities up to this value
    std::string_view name;
};

// Quality 0 is not in a band: it falls through to the slowest preset, like values past the table.
constexpr std::array kNvencPresets{
    PresetBand{7, "p1"},  PresetBand{14, "p2"}, PresetBand{21, "p3"}, PresetBand{28, "p4"},
    PresetBand{35, "p5"}, PresetBand{42, "p6"},
};
constexpr std::string_view kNvencSlowest = "p7";

constexpr std::array kSoftwarePresets{
    PresetBand{5, "ultrafast"}, PresetBand{10, "superfast"}, PresetBand{15, "veryfast"}, PresetBand{20, "faster"},
    PresetBand{25, "fast"},     PresetBand{30, "medium"},    PresetBand{35, "slow"},     PresetBand{40, "slower"},
};
constexpr std::string_view kSoftwareSlowest = "veryslow";

// Below this quality the encoders are tuned for latency.
constexpr uint8_t kLowLatencyBelow = 26;

template <size_t N>
std::string_view band_of(const std::array<PresetBand, N>& bands, std::string_view slowest, uint8_t quality) {
    if (quality == 0) return slowest;
    for (const auto& band : bands) {
        if (quality <= band.highest_quality) return band.name;
    }
    return slowest;
}

}  // namespace

std::string_view nvenc_preset(uint8_t quality) { return band_of(kNvencPresets, kNvencSlowest, quality); }

std::string_view software_preset(uint8_t quality) { return band_of(kSoftwarePresets, kSoftwareSlowest, quality); }

EncoderOptions vaapi_options(uint32_t bitrate, uint32_t fps) {
    return {{"low_power", "1"}, {"rc_mode", "CBR"}, {"b", std::to_string(bitrate)}, {"g", std::to_string(fps)},
            {"bf", "0"}};
}

EncoderOptions nvenc_options(uint8_t quality, uint32_t bitrate, uint32_t fps) {
    return {{"preset", std::string(nvenc_preset(quality))},
            {"tune", quality < kLowLatencyBelow ? "ll" : "hq"},
            {"rc", "cbr"},
            {"b", std::to_string(bitrate)},
            {"bf", "0"},
            {"zerolatency", "1"},
            {"g", std::to_string(fps)},
            // A requested key frame must be an IDR picture, which a client can start decoding at.
            {"forced-idr", "1"}};
}

EncoderOptions software_h264_options(uint8_t quality, uint32_t bitrate, uint32_t fps, unsigned threads) {
    return {{"preset", std::string(software_preset(quality))},
            {"tune", quality < kLowLatencyBelow ? "zerolatency" : "film"},
            {"b", std::to_string(bitrate)},
            {"g", std::to_string(fps)},
            {"bf", "0"},
            {"threads", std::to_string(threads)},
            {"rc-lookahead", "0"}};
}

EncoderOptions x265_options(uint8_t quality, uint32_t bitrate, uint32_t fps) {
    EncoderOptions options{{"preset", std::string(software_preset(quality))}};
    // x265 knows no tune "none" and refuses to open with it: without the latency tune it gets none.
    if (quality < kLowLatencyBelow) options.emplace_back("tune", "zerolatency");
    options.emplace_back("b", std::to_string(bitrate));
    options.emplace_back("g", std::to_string(fps));
    options.emplace_back("x265-params", "bframes=0:keyint=60:min-keyint=60");
    // A requested key frame must decode on its own; x265 otherwise makes it a plain I picture that
    // refers to parameter sets sent earlier.
    options.emplace_back("forced-idr", "1");
    return options;
}

}  // namespace lumenfold::encoder
