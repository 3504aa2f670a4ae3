#pragma once
// Decodes the daemon's video packets with FFmpeg and reads back the colours of a few points of
// each picture, so the guest test can check that the stream shows what X draws.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumenfold::vm {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// The picture's centre and the centres of its four quarters.
inline constexpr std::size_t kSamplePoints = 5;

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::array<Rgb, kSamplePoints> samples{};
};

class VideoDecoder {
public:
    enum class Codec { h264, hevc };
    static Result<VideoDecoder> open(Codec codec);
    VideoDecoder(VideoDecoder&&) noexcept;
    VideoDecoder& operator=(VideoDecoder&&) noexcept;
    ~VideoDecoder();

    // Feeds one packet; returns the pictures it completed (usually zero or one).
    Result<std::vector<DecodedPicture>> decode(std::span<const std::uint8_t> packet);

private:
    struct State;
    explicit VideoDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

std::string describe(const Rgb& colour);

}  // namespace lumenfold::vm
