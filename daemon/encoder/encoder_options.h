#pragma once
// The option lists that make each FFmpeg encoder a low-latency constant-bitrate encoder, in the
// order they are handed to FFmpeg. Options an encoder does not know are left unused by it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenfold::encoder {

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

// Threads of the software H.264 encoder.
inline constexpr unsigned kSoftwareThreads = 4;

// Quality preset q (smaller is faster) to NVENC's "p1" (fastest) .. "p7"; 0 means slowest.
std::string_view nvenc_preset(uint8_t quality);
// Quality preset q to x264/x265's "ultrafast" .. "veryslow"; 0 means slowest.
std::string_view software_preset(uint8_t quality);

EncoderOptions vaapi_options(uint32_t bitrate, uint32_t fps);
EncoderOptions nvenc_options(uint8_t quality, uint32_t bitrate, uint32_t fps);
// x264's own options; libopenh264 takes the generic ones among them.
EncoderOptions software_h264_options(uint8_t quality, uint32_t bitrate, uint32_t fps,
                                     unsigned threads = kSoftwareThreads);
EncoderOptions x265_options(uint8_t quality, uint32_t bitrate, uint32_t fps);

}  // namespace lumenfold::encoder
