#pragma once
// One opened FFmpeg video encoder (VA-API, NVENC or software) that turns BGRA frames of its size
// into an H.264 or HEVC byte stream.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "daemon/encoder/colour_conversion.h"
#include "daemon/encoder/encoder_options.h"
#include "daemon/encoder/ffmpeg.h"

namespace lumenfold::encoder {

// The selection policy, one byte as the session passes it.
enum class EncoderMode : uint8_t {
    auto_select = 0,  // VA-API, then NVENC, then software H.264
    hardware = 1,     // VA-API, then NVENC, else fail
    software = 2,     // software only: H.264, or HEVC through libx265
};

enum class EncoderType { vaapi, nvenc, software };

// VA-API is tried on each render node "renderD<N>" here, in ascending N.
inline constexpr const char* kDriDirectory = "/dev/dri";

struct HardwareCapabilities {
    bool nvenc = false;
    bool vaapi = false;
};

class Encoder;

// The four ways to open an encoder, as a table so that the selection can be exercised with
// recording stand-ins. `real_encoder_openers()` holds the FFmpeg ones; they try a GPU backend
// only when the hardware probe found it encoding.
struct EncoderOpeners {
    std::function<Result<Encoder>(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                  std::string_view codec)>
        vaapi;
    std::function<Result<Encoder>(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate, uint8_t quality,
                                  std::string_view codec)>
        nvenc;
    std::function<Result<Encoder>(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate, uint8_t quality)>
        software_h264;
    std::function<Result<Encoder>(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate, uint8_t quality)>
        software_hevc;
};

const EncoderOpeners& real_encoder_openers();

class Encoder {
public:
    static Result<Encoder> new_with_mode(EncoderMode mode, std::string_view codec, uint32_t width, uint32_t height,
                                         uint32_t fps, uint32_t bitrate, uint8_t quality);
    static Result<Encoder> new_with_mode(EncoderMode mode, std::string_view codec, uint32_t width, uint32_t height,
                                         uint32_t fps, uint32_t bitrate, uint8_t quality,
                                         const EncoderOpeners& openers);

    static Result<Encoder> try_init_vaapi(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                          std::string_view codec, const std::filesystem::path& dri_directory = kDriDirectory);
    static Result<Encoder> try_init_nvenc(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                          uint8_t quality, std::string_view codec);
    // "libopenh264" when FFmpeg has it, else "libx264" with the same options.
    static Result<Encoder> init_software_h264(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                              uint8_t quality, unsigned threads = kSoftwareThreads);
    // HEVC through "libx265".
    static Result<Encoder> init_software_hevc(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                                              uint8_t quality);

    // True when a VA-API or an NVENC encoder encodes a test frame (the probe's kept answer).
    static bool is_hardware_available();
    // The probe's answer, kept for the process until the GPU device nodes change.
    static HardwareCapabilities hardware_capabilities();
    // Which of the two hardware paths encodes a test frame, probed now (the shell's probe).
    static HardwareCapabilities detect_hardware_capabilities();

    // What a backend hands over once its encoder is open.
    struct Parts {
        EncoderType type;
        bool is_h264;
        CodecContextPtr context;
        FramePtr system_frame;
        BufferRefPtr hw_device;
        BufferRefPtr hw_frames;
        FramePtr hw_frame;
        uint32_t width;
        uint32_t height;
    };

    Encoder(Encoder&& other) noexcept;
    Encoder& operator=(Encoder&& other) noexcept;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    // Converts and encodes one BGRA frame; returns the stream bytes the encoder has ready (maybe
    // none). A frame shorter than width × height × 4 gives a warning and no bytes.
    Result<std::vector<uint8_t>> encode_frame(std::span<const uint8_t> bgra, bool force_key_frame);
    // The same for a picture read in place (rows `stride` apart), writing the stream bytes into
    // `packet` (cleared first, its memory reused). A picture of another size or with rows
    // outside its pixels gives a warning and no bytes.
    Result<void> encode_frame(const BgraPicture& picture, bool force_key_frame, std::vector<uint8_t>& packet);

    // Ends the stream: the encoder gives out every packet it still holds and takes no more frames.
    Result<std::vector<uint8_t>> flush();

    EncoderType type() const { return type_; }
    bool is_h264() const { return is_h264_; }
    // "VA-API", "NVENC", or the software encoder's FFmpeg name ("libopenh264", "libx264", "libx265").
    std::string_view name() const;
    std::string_view codec_text() const { return is_h264_ ? "h264" : "hevc"; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The presentation timestamp the next frame gets (frames sent so far).
    int64_t next_timestamp() const { return next_pts_; }

private:
    explicit Encoder(Parts parts);
    friend struct EncoderAccess;

    void release();
    Result<void> send_converted_frame(const BgraPicture& picture, bool force_key_frame);
    Result<void> drain(std::vector<uint8_t>& packet);

    EncoderType type_ = EncoderType::software;
    bool is_h264_ = true;
    // Released in the order VA-API needs: hardware frame, frames context, device, encoder, system frame.
    FramePtr hw_frame_;
    BufferRefPtr hw_frames_;
    BufferRefPtr hw_device_;
    CodecContextPtr context_;
    FramePtr system_frame_;
    PacketPtr packet_;
    int64_t next_pts_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// The software H.264 encoder FFmpeg offers: "libopenh264", else "libx264", else empty.
std::string_view software_h264_encoder_name();

}  // namespace lumenfold::encoder
