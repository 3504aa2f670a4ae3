/*
 * Decodes H.264 or HEVC packets with FFmpeg and reduces each decoded picture to the colours at
 * five points. open allocates the codec context, packet and frame into a State whose destructor
 * frees all three, so an early return only has to drop the unique_ptr. decode copies each packet
 * into a zero-padded buffer, sends it, then drains every finished frame. For each frame it
 * converts the luma and chroma at the sample points from limited-range YUV to RGB.
 */
#include "tests/vm/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumenfold::vm {
namespace {

// Adds 0.5 before truncating to round, then clamps, e.g. 260.3 becomes 255.
int clamp_channel(double value) { return std::clamp(static_cast<int>(value + 0.5), 0, 255); }

// The encoder writes BT.601 limited range; this is its inverse.
Rgb to_rgb(int y, int u, int v) {
    // For example, y=16 with u=v=128 gives black (0,0,0), and y=235 gives 1.164*219 ≈ 254.9, so
    // 255 for each channel.
    const double luma = 1.164 * (y - 16);
    return {clamp_channel(luma + 1.596 * (v - 128)), clamp_channel(luma - 0.392 * (u - 128) - 0.813 * (v - 128)),
            clamp_channel(luma + 2.017 * (u - 128))};
}

DecodedPicture sample(const AVFrame& frame) {
    DecodedPicture picture{frame.width, frame.height, {}};
    // Integer division places the points: a 1280x720 picture gives (640,360), (320,180),
    // (960,180), (320,540) and (960,540).
    const std::array<std::pair<int, int>, kSamplePoints> points = {{
        {frame.width / 2, frame.height / 2},
        {frame.width / 4, frame.height / 4},
        {3 * frame.width / 4, frame.height / 4},
        {frame.width / 4, 3 * frame.height / 4},
        {3 * frame.width / 4, 3 * frame.height / 4},
    }};
    // Planar 4:2:0 (the software encoders' format, also the decoders' output for it).
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [x, y] = points[i];
        const int luma = frame.data[0][y * frame.linesize[0] + x];
        // The chroma planes are half size in each direction, so the point (320,180) reads chroma
        // at (160,90).
        const int u = frame.data[1][(y / 2) * frame.linesize[1] + x / 2];
        const int v = frame.data[2][(y / 2) * frame.linesize[2] + x / 2];
        picture.samples[i] = to_rgb(luma, u, v);
    }
    return picture;
}

}  // namespace

struct VideoDecoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

VideoDecoder::VideoDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoDecoder::VideoDecoder(VideoDecoder&&) noexcept = default;
VideoDecoder& VideoDecoder::operator=(VideoDecoder&&) noexcept = default;
VideoDecoder::~VideoDecoder() = default;

Result<VideoDecoder> VideoDecoder::open(Codec codec) {
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (decoder == nullptr) return fail("no FFmpeg decoder for the stream's codec");
    auto state = std::make_unique<State>();
    state->context = avcodec_alloc_context3(decoder);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    // Whatever was allocated is freed by State's destructor when state goes out of scope.
    if (state->context == nullptr || state->packet == nullptr || state->frame == nullptr) return fail("out of memory");
    if (const int status = avcodec_open2(state->context, decoder, nullptr); status < 0)
        return fail(fmt::format("avcodec_open2 failed ({})", status));
    return VideoDecoder(std::move(state));
}

Result<std::vector<DecodedPicture>> VideoDecoder::decode(std::span<const std::uint8_t> packet) {
    // FFmpeg requires AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data, because its
    // bitstream readers may read beyond the end.
    std::vector<std::uint8_t> padded(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(packet.begin(), packet.end(), padded.begin());
    state_->packet->data = padded.data();
    // The size excludes the padding.
    state_->packet->size = static_cast<int>(packet.size());
    const int sent = avcodec_send_packet(state_->context, state_->packet);
    // Clears the packet's borrowed pointer to padded, which is destroyed when decode returns.
    av_packet_unref(state_->packet);
    if (sent < 0) return fail(fmt::format("avcodec_send_packet failed ({})", sent));
    std::vector<DecodedPicture> pictures;
    while (true) {
        const int received = avcodec_receive_frame(state_->context, state_->frame);
        // EAGAIN means the decoder needs more input. This is the normal end of draining and can
        // leave pictures empty.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) return fail(fmt::format("avcodec_receive_frame failed ({})", received));
        const auto format = static_cast<AVPixelFormat>(state_->frame->format);
        // Any other layout would break the three-plane indexing in sample.
        if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)
            return fail(fmt::format("unexpected decoded pixel format {}", state_->frame->format));
        pictures.push_back(sample(*state_->frame));
        // Releases the frame's buffers so the same AVFrame can be reused on the next receive.
        av_frame_unref(state_->frame);
    }
    return pictures;
}

std::string describe(const Rgb& colour) { return fmt::format("({},{},{})", colour.r, colour.g, colour.b); }

}  // namespace lumenfold::vm
