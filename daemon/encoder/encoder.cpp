/*
 * Wraps one opened FFmpeg encoder. Each BGRA picture is converted into a reused system-memory
 * frame (planar for software, NV12 for GPU backends) and given a running timestamp. It is uploaded
 * to a VA-API surface when that backend is in use and sent to the codec context. Every packet the
 * encoder has ready is then drained into one byte vector. A moved-from encoder has no context or
 * packet and refuses to encode or flush.
 */
#include "daemon/encoder/encoder.h"

#include <fmt/format.h>

#include "common/geometry/frame_size.h"
#include "common/log/log.h"
#include "daemon/encoder/colour_conversion.h"

namespace lumenfold::encoder {

Encoder::Encoder(Parts parts)
    : type_(parts.type),
      is_h264_(parts.is_h264),
      hw_frame_(std::move(parts.hw_frame)),
      hw_frames_(std::move(parts.hw_frames)),
      hw_device_(std::move(parts.hw_device)),
      context_(std::move(parts.context)),
      system_frame_(std::move(parts.system_frame)),
      packet_(av_packet_alloc()),
      width_(parts.width),
      height_(parts.height) {}

// Takes over every FFmpeg object; the source is left holding null pointers, so its later release
// frees nothing and its encode calls fail as not open.
Encoder::Encoder(Encoder&& other) noexcept
    : type_(other.type_),
      is_h264_(other.is_h264_),
      hw_frame_(std::move(other.hw_frame_)),
      hw_frames_(std::move(other.hw_frames_)),
      hw_device_(std::move(other.hw_device_)),
      context_(std::move(other.context_)),
      system_frame_(std::move(other.system_frame_)),
      packet_(std::move(other.packet_)),
      next_pts_(other.next_pts_),
      width_(other.width_),
      height_(other.height_) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        // Frees this encoder's own objects before taking the other's; the self-check keeps a
        // self-move from freeing the very objects it would then take.
        release();
        type_ = other.type_;
        is_h264_ = other.is_h264_;
        hw_frame_ = std::move(other.hw_frame_);
        hw_frames_ = std::move(other.hw_frames_);
        hw_device_ = std::move(other.hw_device_);
        context_ = std::move(other.context_);
        system_frame_ = std::move(other.system_frame_);
        packet_ = std::move(other.packet_);
        next_pts_ = other.next_pts_;
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

Encoder::~Encoder() { release(); }

// Shared by the destructor and move assignment; the resets follow the member order that the field
// comment requires for VA-API.
void Encoder::release() {
    hw_frame_.reset();
    hw_frames_.reset();
    hw_device_.reset();
    context_.reset();
    system_frame_.reset();
    packet_.reset();
}

std::string_view Encoder::name() const {
    switch (type_) {
        case EncoderType::vaapi: return "VA-API";
        case EncoderType::nvenc: return "NVENC";
        case EncoderType::software: break;
    }
    // Software encoders report their FFmpeg codec name, such as "libx264"; "software" appears only
    // when no context is open.
    return context_ && context_->codec ? context_->codec->name : "software";
}

Result<std::vector<uint8_t>> Encoder::encode_frame(std::span<const uint8_t> bgra, bool force_key_frame) {
    // For 1920×1080 this gives 8294400 bytes; a size the helper rejects becomes an error rather
    // than an overflowed length.
    const auto frame_bytes = geometry::frame_byte_count(width_, height_, 4);
    if (!frame_bytes) return fail(fmt::format("Frame size {}x{} out of range", width_, height_));
    const std::size_t required = *frame_bytes;
    if (bgra.size() < required) {
        log::daemon().warn("encode_frame called with buffer too small: {} < {}", bgra.size(), required);
        // A short buffer is not an error: the empty vector looks the same as a frame the encoder
        // buffered without output yet.
        return std::vector<uint8_t>{};
    }
    std::vector<uint8_t> packet;
    if (auto encoded = encode_frame(BgraPicture::packed(bgra, width_, height_), force_key_frame, packet); !encoded)
        return std::unexpected(encoded.error());
    return packet;
}

Result<void> Encoder::encode_frame(const BgraPicture& picture, bool force_key_frame, std::vector<uint8_t>& packet) {
    packet.clear();
    // A mismatched or incomplete picture yields success with an empty packet, and the timestamp
    // counter does not advance.
    if (picture.width != width_ || picture.height != height_ || !picture.is_complete()) {
        log::daemon().warn("encode_frame called with a {}x{} picture of {} bytes, stride {}; the encoder takes {}x{}", picture.width,
                           picture.height, picture.pixels.size(), picture.stride, width_, height_);
        return {};
    }
    if (!context_ || !packet_) return fail("The encoder is not open");
    if (auto sent = send_converted_frame(picture, force_key_frame); !sent) return std::unexpected(sent.error());
    return drain(packet);
}

Result<void> Encoder::send_converted_frame(const BgraPicture& picture, bool force_key_frame) {
    // The encoder may still hold a reference to the previous picture; writing into it would change
    // a frame it has not read yet. Normally the buffer is ours alone and nothing is allocated.
    if (const int result = av_frame_make_writable(system_frame_.get()); result < 0) {
        return fail(fmt::format("Failed to reuse the video frame: {}", ffmpeg_error_text(result)));
    }
    // The layout written here has to agree with the pixel format the frame was allocated with.
    if (type_ == EncoderType::software) {
        bgra_to_planar_frame(picture, *system_frame_);
    } else {
        bgra_to_nv12_frame(picture, *system_frame_);
    }
    // The timestamp advances before any upload or send, so a frame that fails later still uses one
    // up; with time base 1/fps, frame 30 at 30 fps falls at one second.
    system_frame_->pts = next_pts_++;
    const AVPictureType picture_type = force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    system_frame_->pict_type = picture_type;

    AVFrame* to_send = system_frame_.get();
    if (type_ == EncoderType::vaapi) {
        // Drops the previous surface before a fresh one is taken from the frames pool for this
        // frame.
        av_frame_unref(hw_frame_.get());
        if (const int result = av_hwframe_get_buffer(hw_frames_.get(), hw_frame_.get(), 0); result < 0) {
            return fail(fmt::format("Failed to allocate hardware frame buffer: {}", result));
        }
        if (const int result = av_hwframe_transfer_data(hw_frame_.get(), system_frame_.get(), 0); result < 0) {
            return fail(fmt::format("Failed to upload software frame to GPU VA-API surface: {}", result));
        }
        // The encoder receives the hardware frame, so it carries the same timestamp and key-frame
        // request.
        hw_frame_->pts = system_frame_->pts;
        hw_frame_->pict_type = picture_type;
        to_send = hw_frame_.get();
    }
    if (const int result = avcodec_send_frame(context_.get(), to_send); result < 0) {
        return fail(fmt::format("Failed to send a frame to the {} encoder: {}", name(), ffmpeg_error_text(result)));
    }
    return {};
}

Result<void> Encoder::drain(std::vector<uint8_t>& out) {
    // Every packet ready now. "Needs more input" and "end of stream" end the drain normally; any
    // other answer is a failure of the encoder, which the caller counts as an error.
    while (true) {
        const int result = avcodec_receive_packet(context_.get(), packet_.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
        if (result < 0)
            return fail(fmt::format("Failed to receive a packet from the {} encoder: {}", name(), ffmpeg_error_text(result)));
        // All ready packets are concatenated into one buffer; the unref after each copy lets
        // packet_ be reused.
        if (packet_->data && packet_->size > 0) out.insert(out.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_.get());
    }
}

Result<std::vector<uint8_t>> Encoder::flush() {
    if (!context_ || !packet_) return fail("The encoder is not open");
    // Sending null starts draining; AVERROR_EOF means draining had already begun, so a second
    // flush succeeds with no bytes.
    if (const int result = avcodec_send_frame(context_.get(), nullptr); result < 0 && result != AVERROR_EOF)
        return fail(fmt::format("Failed to flush the {} encoder: {}", name(), ffmpeg_error_text(result)));
    std::vector<uint8_t> out;
    if (auto drained = drain(out); !drained) return std::unexpected(drained.error());
    return out;
}

}  // namespace lumenfold::encoder
