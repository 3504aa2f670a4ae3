/*
 * Builds a streaming session in a fixed order. It reads the settings once, resolves the codec and
 * encoder mode, sizes and creates the frame buffers, starts the capture thread and opens the
 * encoder. Only after all that does it hand the encoder, frames, packet channel and shared
 * controls to a new encoding thread. The destructor works in reverse: it stops the capture, closes
 * the packet receiver, then joins or detaches the encoding thread depending on whether the capture
 * ended in time, and finally trims the allocator.
 */
#include "daemon/transport/wifi/active_session.h"

#include <malloc.h>

#include <algorithm>

#include "common/geometry/frame_size.h"
#include "common/log/log.h"
#include "daemon/touch_mapping/input_state.h"

namespace lumenfold::transport::wifi {
namespace {

// The codec and encoder mode texts: the connected device's entry wins over the global ones.
std::pair<std::string, std::string> codec_and_mode(const config::Config& settings) {
    // The device's entry is used only when a device model is active and find_device finds it; in
    // every other case the global texts apply.
    if (!settings.active_device_model.empty())
        if (const auto* device = config::find_device(settings, settings.active_device_model)) return {device->video_codec, device->encoder_mode};
    return {settings.video_codec, settings.encoder_mode};
}

}  // namespace

// The environment switches are checked before the text. When both switches are set, hardware wins.
// Unrecognised text such as "gpu" gives auto_select.
encoder::EncoderMode session_encoder_mode(std::string_view mode_text, const std::function<bool(const char*)>& env_flag) {
    if (env_flag("LUMENFOLD_ENABLE_HARDWARE_ENCODER")) return encoder::EncoderMode::hardware;
    if (env_flag("LUMENFOLD_FORCE_SOFTWARE_ENCODER")) return encoder::EncoderMode::software;
    if (mode_text == "hardware" || mode_text == "hw") return encoder::EncoderMode::hardware;
    if (mode_text == "software" || mode_text == "sw") return encoder::EncoderMode::software;
    return encoder::EncoderMode::auto_select;
}

std::unique_ptr<ActiveSession> start_session(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                             const SessionEnvironment& environment) {
    const config::Config settings = environment.load_settings();
    // This flag is process-wide and read by the touch mapping. It is stored even when the start
    // fails further down.
    touch_mapping::IS_MIRROR_MODE.store(settings.display_mode == "mirror");
    auto [codec, mode_text] = codec_and_mode(settings);
    const encoder::EncoderMode mode = session_encoder_mode(mode_text, environment.env_flag);
    std::uint32_t bitrate = settings.bitrate;
    std::uint8_t preset = settings.encoder_preset;
    // Only an explicit software mode is capped. For example, 120 fps becomes 60 under software but
    // stays 120 under auto_select; the bitrate is never changed.
    if (mode == encoder::EncoderMode::software) {
        fps = std::min(fps, kSoftwareMaxFps);
        preset = std::min(preset, kSoftwareMaxPreset);
    }
    log::daemon().info("Starting new streaming session with resolution {}x{} (Target: {} FPS, Bitrate: {} bps, Backend: {})...",
                       width, height, fps, bitrate, session::display_backend_name(environment.display_backend()));

    // The size assumes 4 bytes per pixel, so 1920x1080 needs 8294400 bytes. The call yields
    // nothing when a side is beyond kMaxFrameSide.
    const auto frame_bytes = geometry::frame_byte_count(width, height, 4);
    if (!frame_bytes) {
        log::daemon().error("Cannot stream {}x{}: frames are at most {}x{} pixels", width, height, geometry::kMaxFrameSide,
                            geometry::kMaxFrameSide);
        return nullptr;
    }
    // The session's frame buffers, made once: the capture fills them, the encoder reads them.
    auto frames = evdi_manager::FrameHandOver::create(evdi_manager::FrameHandOver::kBuffers, *frame_bytes, real_clock());
    if (!frames) {
        log::daemon().error("Cannot stream {}x{}: {}", width, height, frames.error().message);
        return nullptr;
    }

    log::daemon().info("Spawning EVDI capture loop thread...");
    // The capture thread starts now, before the encoder exists, and may first wait for the
    // previous session's capture to release the display.
    auto capture = std::make_unique<CaptureThread>(environment.run_capture, *frames, width, height, fps);

    // The controls are shared with the encoding thread, which reads them. They are filled before
    // the encoder opens, so they hold the capped values from the start.
    auto controls = std::make_shared<SessionControls>();
    controls->bitrate.store(bitrate);
    controls->encoder_preset.store(preset);

    log::daemon().info("Initializing Video Encoder...");
    auto encoder = environment.open_encoder(EncoderRequest{mode, codec, width, height, fps, bitrate, preset});
    if (!encoder) {
        log::daemon().error("Failed to initialize Video Encoder: {}", encoder.error().message);
        // The capture may have connected the virtual display already: it is stopped and waited
        // for, so the next session finds the device released.
        capture->stop_and_join(environment.capture_join_deadline);
        return nullptr;
    }
    // The constructor is private, so the session is created with new here rather than through
    // make_unique.
    std::unique_ptr<ActiveSession> session(new ActiveSession());
    session->capture_thread_ = std::move(capture);
    session->capture_join_deadline_ = environment.capture_join_deadline;
    session->controls_ = std::move(controls);
    // The codec id follows the encoder actually opened, not the settings' codec text.
    const SessionEncoder& opened = **encoder;
    session->codec_id_ = opened.is_hevc() ? protocol::CodecId::hevc : protocol::CodecId::h264;
    log::daemon().info("Using {} video encoder (Codec ID: 0x{:02X})", opened.name(), static_cast<unsigned>(session->codec_id_));
    if (environment.publish_encoder_status) environment.publish_encoder_status(opened.name(), codec_text(opened));

    session->packets_ = std::make_shared<PacketChannel>();
    log::daemon().info("Spawning Video Encoding task...");
    // The frames are moved into the task, so the session itself keeps no handle to them. The
    // encoding thread gets the factory and the publisher so it can open an encoder again.
    session->encoding_thread_ = std::thread(run_encoding_task, EncodingTaskSetup{
                                                                   .encoder = std::move(*encoder),
                                                                   .mode = mode,
                                                                   .codec = codec,
                                                                   .width = width,
                                                                   .height = height,
                                                                   .fps = fps,
                                                                   .bitrate = bitrate,
                                                                   .preset = preset,
                                                                   .frames = std::move(*frames),
                                                                   .packets = session->packets_,
                                                                   .controls = session->controls_,
                                                                   .open_encoder = environment.open_encoder,
                                                                   .publish_status = environment.publish_encoder_status,
                                                               });
    return session;
}

// These are two separate stores, so a reader may briefly see a new bitrate with the old preset.
void ActiveSession::set_bitrate_and_preset(std::uint32_t bitrate, std::uint8_t preset) {
    controls_->bitrate.store(bitrate);
    controls_->encoder_preset.store(preset);
}

ActiveSession::~ActiveSession() {
    log::daemon().info("Dropping ActiveSession: signaling EVDI capture thread to shutdown...");
    log::daemon().info("Waiting for EVDI capture thread to join...");
    // This raises the stop flag. It returns false when the capture did not end within the deadline
    // and was detached.
    const bool joined = capture_thread_->stop_and_join(capture_join_deadline_);
    if (joined) log::daemon().info("EVDI capture thread joined successfully.");
    log::daemon().info("Keeping virtual output enabled during session reconfiguration.");
    // Nobody reads packets any more; the encoding thread ends with the closed frame channel,
    // that is once the capture thread has ended: a capture left running takes it along.
    packets_->close_receiver();
    if (!encoding_thread_.joinable()) return;
    // A capture still running keeps the frame channel open, so joining here could block. The
    // encoding thread is detached instead and ends together with that capture.
    if (!joined) {
        encoding_thread_.detach();
        return;
    }
    encoding_thread_.join();
    // The frame buffers were mapped and are unmapped by now; what the encoder and the packets
    // left in the allocator's free lists goes back to the system too, so memory stays flat
    // from one session to the next.
    malloc_trim(0);
}

}  // namespace lumenfold::transport::wifi
