#pragma once
// One streaming session: the capture thread that turns the virtual display into frames, the
// encoding thread that turns frames into packets, and the channels between them. The server
// keeps the handle in its session slot; dropping the handle stops the capture and waits for it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/config/config.h"
#include "common/result.h"
#include "common/session/user_context.h"
#include "daemon/evdi_manager/evdi_manager.h"
#include "daemon/transport/wifi/capture_thread.h"
#include "daemon/transport/wifi/encoding_task.h"
#include "daemon/transport/wifi/packet_channel.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::transport::wifi {

// What a session needs from outside the process.
struct SessionEnvironment {
    std::function<config::Config()> load_settings;
    std::function<session::DisplayBackend()> display_backend;
    std::function<bool(const char* name)> env_flag;
    CaptureRunner run_capture;
    EncoderFactory open_encoder;
    EncoderStatusPublisher publish_encoder_status;
    // How long a release waits for the capture thread after raising its stop flag. A thread still
    // running then is left to end by itself; the next session's capture waits for it before it
    // opens the virtual display.
    std::chrono::milliseconds capture_join_deadline{2000};

    // The desktop user's settings, the EVDI device, FFmpeg, the status file in /tmp.
    static SessionEnvironment real();
};

// Software encoders cannot keep up beyond these.
inline constexpr std::uint32_t kSoftwareMaxFps = 60;
inline constexpr std::uint8_t kSoftwareMaxPreset = 5;

class ActiveSession {
public:
    // Stops the capture thread and waits for it (at most the join deadline) and for the encoding
    // thread, then gives the freed memory back to the system. The virtual output stays on the
    // desktop.
    ~ActiveSession();
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    PacketChannel& packets() { return *packets_; }
    // Before a reused session serves a new connection.
    std::size_t discard_queued_packets() { return packets_->discard_queued(); }
    void request_key_frame() { controls_->key_frame_request.store(true); }
    void set_bitrate_and_preset(std::uint32_t bitrate, std::uint8_t preset);
    protocol::CodecId codec_id() const { return codec_id_; }

private:
    friend std::unique_ptr<ActiveSession> start_session(std::uint32_t, std::uint32_t, std::uint32_t, const SessionEnvironment&);
    ActiveSession() = default;

    std::unique_ptr<CaptureThread> capture_thread_;
    std::chrono::milliseconds capture_join_deadline_{CaptureThread::kDefaultJoinDeadline};
    std::shared_ptr<PacketChannel> packets_;
    std::shared_ptr<SessionControls> controls_;
    protocol::CodecId codec_id_ = protocol::CodecId::hevc;
    std::thread encoding_thread_;
};

// Starts capture and encoding at width x height and fps; nullptr when no encoder can be opened.
std::unique_ptr<ActiveSession> start_session(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                             const SessionEnvironment& environment);

// The encoder mode chosen by the environment switches, else by the settings' text.
encoder::EncoderMode session_encoder_mode(std::string_view mode_text, const std::function<bool(const char*)>& env_flag);

}  // namespace lumenfold::transport::wifi
