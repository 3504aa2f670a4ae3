#include "daemon/transport/wifi/encoding_task.h"

#include "common/log/log.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;

// How often a wait for the network looks whether the capture has ended.
constexpr auto kRoomCheckInterval = 50ms;

class EncodingTask {
public:
    explicit EncodingTask(EncodingTaskSetup setup)
        : s_(std::move(setup)), applied_bitrate_(s_.bitrate), applied_preset_(s_.preset) {}

    void run() {
        while (true) {
            const bool room = wait_for_room();
            auto frame = s_.frames->take();
            if (!frame) break;
            apply_changed_settings();
            if (room) encode(frame);
            frame.release();
            if (!fall_back_to_software_if_stalled()) break;
        }
        s_.frames->close_receiver();
        s_.packets->close_sender();
    }

private:
    // Room first: the frame taken once the network has caught up is the newest one. A capture
    // that ends meanwhile ends the wait too, so the task never outlives it waiting on a reader.
    bool wait_for_room() {
        while (true) {
            const auto room = s_.packets->wait_for_room(kRoomCheckInterval);
            if (room != PacketChannel::Room::timed_out) return room == PacketChannel::Room::available;
            if (s_.frames->sender_closed()) return false;
        }
    }

    void replace_encoder(std::unique_ptr<SessionEncoder> encoder) {
        s_.encoder = std::move(encoder);
        if (s_.publish_status) s_.publish_status(s_.encoder->name(), codec_text(*s_.encoder));
        errors_ = 0;
        empty_outputs_ = 0;
        s_.controls->key_frame_request.store(true);
    }

    void apply_changed_settings() {
        const std::uint32_t bitrate = s_.controls->bitrate.load();
        const std::uint8_t preset = s_.controls->encoder_preset.load();
        if (bitrate == applied_bitrate_ && preset == applied_preset_) return;
        applied_bitrate_ = bitrate;
        applied_preset_ = preset;
        log::daemon().info("Dynamically recreating encoder with Quality={} Bitrate={}", preset, bitrate);
        auto encoder = s_.open_encoder(EncoderRequest{s_.mode, s_.codec, s_.width, s_.height, s_.fps, bitrate, preset});
        if (!encoder) {
            log::daemon().error("Failed to apply new quality/bitrate dynamically!");
            return;
        }
        replace_encoder(std::move(*encoder));
    }

    void encode(evdi_manager::FrameLease& frame) {
        const bool key_frame = s_.controls->key_frame_request.exchange(false);
        Packet packet = s_.packets->spare_buffer();
        const encoder::BgraPicture picture{frame->pixels(), frame->width, frame->height, frame->stride};
        const auto encoded = s_.encoder->encode_frame(picture, key_frame, packet);
        frame.release();  // the picture has been read: the capture may grab into the buffer again
        if (!encoded) {
            ++errors_;
            log::daemon().error("Encoding error: {}", encoded.error().message);
            s_.packets->give_back(std::move(packet));
            return;
        }
        if (packet.empty()) {
            if (!s_.encoder->is_software()) ++empty_outputs_;
            s_.packets->give_back(std::move(packet));
            return;
        }
        errors_ = 0;
        empty_outputs_ = 0;
        // A packet that cannot be queued leaves a gap in the stream: the next one starts afresh.
        if (!s_.packets->try_send(std::move(packet))) s_.controls->key_frame_request.store(true);
    }

    // The client decodes the codec it was told at the handshake: the software encoder keeps it
    // (libx265 for HEVC). Without a software encoder of that codec the stream ends, so that the
    // client reconnects and negotiates again. False when the task has to end.
    bool fall_back_to_software_if_stalled() {
        if (s_.encoder->is_software() || (errors_ <= kMaxEncodeErrors && empty_outputs_ <= kMaxEmptyOutputs)) return true;
        const bool hevc = s_.encoder->is_hevc();
        const std::string_view software_h264 = encoder::software_h264_encoder_name();
        log::daemon().warn("{} encoder is not producing video; switching to {} software encoding", s_.encoder->name(),
                           hevc ? "libx265" : software_h264.empty() ? "libopenh264" : software_h264);
        auto encoder = s_.open_encoder(EncoderRequest{encoder::EncoderMode::software, codec_text(*s_.encoder), s_.width, s_.height,
                                                      s_.fps, s_.bitrate, s_.preset});
        if (encoder && (*encoder)->is_hevc() != hevc) {
            log::daemon().error("No {} software encoder to take over; ending the stream so the client negotiates again.",
                                hevc ? "HEVC" : "H.264");
            return false;
        }
        if (!encoder) {
            log::daemon().error("Failed to initialize software encoder fallback: {}", encoder.error().message);
            empty_outputs_ = 0;
            return true;
        }
        replace_encoder(std::move(*encoder));
        return true;
    }

    EncodingTaskSetup s_;
    std::uint32_t applied_bitrate_;
    std::uint8_t applied_preset_;
    std::uint32_t errors_ = 0;
    std::uint32_t empty_outputs_ = 0;
};

}  // namespace

void run_encoding_task(EncodingTaskSetup setup) { EncodingTask(std::move(setup)).run(); }

}  // namespace lumenfold::transport::wifi
