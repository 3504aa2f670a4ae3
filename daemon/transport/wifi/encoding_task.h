#pragma once
// The encoding task of a session: takes the newest frame from the capture thread, encodes it in
// place and hands the packet to the stream loop. It recreates its encoder when the bitrate or
// quality changes, and falls back to a software encoder of the same codec when a hardware
// encoder stops producing video (or ends the stream when there is none). When the network falls
// behind it waits for room before it takes a frame, so the frames it encodes are current ones
// and the frames in between are never encoded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/evdi_manager/frame_handover.h"
#include "daemon/transport/wifi/packet_channel.h"
#include "daemon/transport/wifi/session_encoder.h"

namespace lumenfold::transport::wifi {

// Values the server changes while the session runs; the encoding task reads them every frame.
struct SessionControls {
    std::atomic<bool> key_frame_request{true};  // the first encoded frame is a key frame
    std::atomic<std::uint32_t> bitrate{0};
    std::atomic<std::uint8_t> encoder_preset{0};
};

// Writes the encoder status line ("{name} ({codec})"); failures are the writer's own business.
using EncoderStatusPublisher = std::function<void(std::string_view name, std::string_view codec)>;

struct EncodingTaskSetup {
    std::unique_ptr<SessionEncoder> encoder;
    encoder::EncoderMode mode = encoder::EncoderMode::auto_select;
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;  // as the session started
    std::uint8_t preset = 0;
    std::shared_ptr<evdi_manager::FrameHandOver> frames;
    std::shared_ptr<PacketChannel> packets;
    std::shared_ptr<SessionControls> controls;
    EncoderFactory open_encoder;
    EncoderStatusPublisher publish_status;
};

// A hardware encoder is given up after this many failed frames in a row (more than one), or
// this many frames in a row without output (more than 59).
inline constexpr std::uint32_t kMaxEncodeErrors = 1;
inline constexpr std::uint32_t kMaxEmptyOutputs = 59;

// Runs until the capture's side of the hand-over has closed and nothing waits (the capture
// thread has ended), or a stalled hardware encoder has no software successor of its codec; then
// closes both its ends. Blocking: runs on a thread of its own.
void run_encoding_task(EncodingTaskSetup setup);

}  // namespace lumenfold::transport::wifi
