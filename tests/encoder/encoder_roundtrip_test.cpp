#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/encoder/colour_conversion.h"
#include "daemon/encoder/encoder.h"
#include "daemon/encoder/worker_pool.h"
#include "tests/encoder/test_frames.h"
#include "tests/support/log_capture.h"

// Software encoders against FFmpeg's own decoders: what the tablet receives must decode to the
// picture that was captured. Small frames keep x265 quick under the sanitizers.
namespace lumenfold::encoder {
namespace {

using lumenfold::testing::desktop_bgra;
using lumenfold::testing::LogCapture;

constexpr uint32_t kW = 320, kH = 240, kFps = 30, kBitrate = 8000000;
constexpr uint8_t kQuality = 1;  // ultrafast, zero-latency tune

// FFmpeg 6.1 moved the key-frame mark into the frame's flags and deprecated the field.
bool is_key_frame(const AVFrame& frame) {
#ifdef AV_FRAME_FLAG_KEY
    return (frame.flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame.key_frame != 0;
#endif
}

// One decoded 4:2:0 picture, each plane without padding.
struct DecodedPicture {
    std::vector<uint8_t> luma;  // width × height
    std::vector<uint8_t> u;     // width/2 × height/2
    std::vector<uint8_t> v;
    bool key_frame = false;
};

void append_plane(std::vector<uint8_t>& plane, const AVFrame& frame, int index, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = frame.data[index] + static_cast<ptrdiff_t>(y) * frame.linesize[index];
        plane.insert(plane.end(), row, row + width);
    }
}

// A fresh FFmpeg decoder fed whole byte-stream chunks, then flushed.
std::vector<DecodedPicture> decode(const char* decoder_name, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<DecodedPicture> pictures;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder_name);
    if (!codec) {
        ADD_FAILURE() << "no " << decoder_name << " decoder";
        return pictures;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "decoder does not open";
        return pictures;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    auto collect = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            DecodedPicture picture;
            picture.key_frame = is_key_frame(*frame) && frame->pict_type == AV_PICTURE_TYPE_I;
            EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
            append_plane(picture.luma, *frame, 0, frame->width, frame->height);
            append_plane(picture.u, *frame, 1, frame->width / 2, frame->height / 2);
            append_plane(picture.v, *frame, 2, frame->width / 2, frame->height / 2);
            pictures.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    for (const auto& chunk : chunks) {
        if (chunk.empty()) continue;
        packet->data = const_cast<uint8_t*>(chunk.data());
        packet->size = static_cast<int>(chunk.size());
        EXPECT_GE(avcodec_send_packet(context.get(), packet.get()), 0);
        collect();
    }
    avcodec_send_packet(context.get(), nullptr);
    collect();
    return pictures;
}

// The planes the encoder was given for a BGRA frame.
struct SourcePlanes {
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kW} * kH);
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t{kW} * kH / 4);
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t{kW} * kH / 4);
};
SourcePlanes source_planes(const std::vector<uint8_t>& bgra) {
    SourcePlanes planes;
    WorkerPool pool(1);
    bgra_to_planar(bgra, kW, kH, {planes.y.data(), kW, planes.u.data(), kW / 2, planes.v.data(), kW / 2}, pool);
    return planes;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squared += d * d;
    }
    const double mse = squared / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Each plane of the decoded picture within 35 dB of what the encoder was given: a colour fault
// (U and V swapped, a wrong matrix, chroma taken from the wrong rows) fails here as surely as
// a brightness fault.
void expect_close_to_source(const DecodedPicture& decoded, const std::vector<uint8_t>& bgra, int frame) {
    const SourcePlanes source = source_planes(bgra);
    EXPECT_GT(psnr(decoded.luma, source.y), 35.0) << "luma of frame " << frame;
    EXPECT_GT(psnr(decoded.u, source.u), 35.0) << "U of frame " << frame;
    EXPECT_GT(psnr(decoded.v, source.v), 35.0) << "V of frame " << frame;
}

struct Codec {
    const char* name;
    EncoderMode mode;
    const char* codec_text;
    const char* decoder;
    bool is_h264;
    friend std::ostream& operator<<(std::ostream& out, const Codec& codec) { return out << codec.name; }
};

class SoftwareRoundTrip : public ::testing::TestWithParam<Codec> {
protected:
    Encoder open(uint8_t quality = kQuality) {
        auto encoder = Encoder::new_with_mode(GetParam().mode, GetParam().codec_text, kW, kH, kFps, kBitrate, quality);
        EXPECT_TRUE(encoder.has_value()) << encoder.error().message;
        return std::move(*encoder);
    }
};

constexpr int kFrames = 6;
constexpr int kForcedKeyFrame = 4;

TEST_P(SoftwareRoundTrip, DecodesCloseToTheSourceWithAStandaloneForcedKeyFrame) {
    Encoder encoder = open();
    ASSERT_EQ(encoder.is_h264(), GetParam().is_h264);
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<std::vector<uint8_t>> sources;
    for (int i = 0; i < kFrames; ++i) {
        sources.push_back(desktop_bgra(kW, kH, static_cast<uint32_t>(i)));
        EXPECT_EQ(encoder.next_timestamp(), i);
        auto data = encoder.encode_frame(sources.back(), i == kForcedKeyFrame);
        ASSERT_TRUE(data.has_value()) << data.error().message;
        // Zero-latency settings: each frame's data leaves in its own call.
        EXPECT_FALSE(data->empty()) << "frame " << i;
        chunks.push_back(std::move(*data));
    }
    EXPECT_EQ(encoder.next_timestamp(), kFrames);

    const auto pictures = decode(GetParam().decoder, chunks);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(pictures.front().key_frame);
    for (int i = 0; i < kFrames; ++i) {
        expect_close_to_source(pictures[i], sources[i], i);
    }

    // The forced key frame alone, in a new decoder, gives its picture.
    const auto alone = decode(GetParam().decoder, {chunks[kForcedKeyFrame]});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0].key_frame);
    expect_close_to_source(alone[0], sources[kForcedKeyFrame], kForcedKeyFrame);
}

TEST_P(SoftwareRoundTrip, TooShortInputWarnsAndLeavesNoGapInTheTimestamps) {
    Encoder encoder = open();
    const auto frame = desktop_bgra(kW, kH, 0);
    ASSERT_TRUE(encoder.encode_frame(frame, false).has_value());
    ASSERT_EQ(encoder.next_timestamp(), 1);

    LogCapture logs;
    const std::vector<uint8_t> short_frame(frame.begin(), frame.end() - 1);
    auto empty = encoder.encode_frame(short_frame, true);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const size_t required = size_t{4} * kW * kH;
    EXPECT_TRUE(logs.contains("encode_frame called with buffer too small: " + std::to_string(required - 1) + " < " +
                              std::to_string(required)));
    EXPECT_EQ(encoder.next_timestamp(), 1);

    auto next = encoder.encode_frame(frame, false);
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->empty());
    EXPECT_EQ(encoder.next_timestamp(), 2);
}

// Quality 26 and above leaves the latency tune (and x264's sliced threads, so output starts a few
// frames late); the requested encoder must still open and take frames.
TEST_P(SoftwareRoundTrip, OpensAndTakesFramesOutsideTheLatencyTune) {
    for (uint8_t quality : {26, 41}) {
        SCOPED_TRACE(int{quality});
        Encoder encoder = open(quality);
        EXPECT_EQ(encoder.is_h264(), GetParam().is_h264);
        for (uint32_t i = 0; i < 2; ++i) {
            auto data = encoder.encode_frame(desktop_bgra(kW, kH, i), i == 0);
            EXPECT_TRUE(data.has_value()) << data.error().message;
        }
    }
}

// A captured framebuffer is encoded where it lies: the same pictures with rows a stride apart
// give the very bytes the packed ones give, written into one packet buffer that is reused.
TEST(SoftwareEncoderInPlace, StridedPicturesEncodeLikePackedOnesIntoAReusedPacket) {
    auto packed_encoder = Encoder::init_software_h264(kW, kH, kFps, kBitrate, kQuality, 1);
    auto strided_encoder = Encoder::init_software_h264(kW, kH, kFps, kBitrate, kQuality, 1);
    ASSERT_TRUE(packed_encoder && strided_encoder);
    const std::size_t stride = kW * 4 + 64;
    std::vector<uint8_t> packet;
    packet.reserve(1 << 20);
    const uint8_t* memory = packet.data();
    for (uint32_t i = 0; i < 3; ++i) {
        const auto frame = desktop_bgra(kW, kH, i);
        std::vector<uint8_t> strided(stride * kH, 0x5A);
        for (uint32_t row = 0; row < kH; ++row) std::copy_n(frame.begin() + row * kW * 4, kW * 4, strided.begin() + row * stride);
        auto expected = packed_encoder->encode_frame(frame, i == 0);
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(strided_encoder->encode_frame(BgraPicture{strided, kW, kH, stride}, i == 0, packet).has_value());
        EXPECT_FALSE(packet.empty()) << i;
        EXPECT_EQ(packet, *expected) << i;
        EXPECT_EQ(packet.data(), memory) << i;  // no new buffer for the packet
    }
}

INSTANTIATE_TEST_SUITE_P(Software, SoftwareRoundTrip,
                         ::testing::Values(Codec{"h264", EncoderMode::software, "h264", "h264", true},
                                           Codec{"hevc", EncoderMode::software, "hevc", "hevc", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumenfold::encoder
