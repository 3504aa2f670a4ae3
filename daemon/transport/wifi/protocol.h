#pragma once
// Every byte exchanged with the tablet app on TCP 7654, in one pure module (no sockets, no
// logging) so that the daemon, the test client and the fuzzers share one definition.
// All integers are little-endian, floats IEEE-754 single precision little-endian.
//
// Order on one connection:
//   client -> daemon   handshake (or a probe)
//   daemon -> client   handshake response (or the probe answer, or the busy frame)
//   daemon -> client   stream frames: video packets, keepalives, control frames, congestion warning
//   client -> daemon   14-byte input records
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumenfold::transport::wifi::protocol {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Client handshake
//
//   offset 0        1        5        9            13       17       17+N     21+N     21+N+M   25+N+M
//          +--------+--------+--------+------------+--------+--------+--------+--------+--------+--------+
//          | byte   | max_w  | max_h  | fps word   | N      | model  | M      | ip     | L      | field  |
//          | 1|3    | u32    | u32    | b31: codec | u32    | N B    | u32    | M B    | u32    | L B    |
//          |        |        |        | b0-30: fps | <=256  |        | <=64   |        | byte 3 | 1..4095|
//          +--------+--------+--------+------------+--------+--------+--------+--------+--------+--------+
//
// Byte 2 is a probe: nothing follows, the daemon answers 0x03 and closes.
// With byte 3, L of 0 or above 4095 means no trailing bytes follow.

inline constexpr std::uint8_t kHandshakePlain = 1;
inline constexpr std::uint8_t kHandshakeProbe = 2;
inline constexpr std::uint8_t kHandshakeWithTrailer = 3;
inline constexpr std::uint8_t kProbeAnswer = 0x03;

inline constexpr std::uint32_t kMaxModelLength = 256;
inline constexpr std::uint32_t kMaxIpLength = 64;
inline constexpr std::uint32_t kMaxTrailerLength = 4095;
inline constexpr std::uint32_t kCodecNegotiationBit = 0x8000'0000u;
inline constexpr std::size_t kHandshakePrefixLength = 16;  // max_w, max_h, fps word, N

struct ClientHandshake {
    std::uint8_t handshake_byte = kHandshakePlain;  // 1 or 3
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint32_t max_fps = 0;  // low 31 bits of the fps word
    bool codec_negotiation = false;
    std::string model;           // leniently decoded UTF-8 when parsed
    std::string client_wifi_ip;  // leniently decoded UTF-8 when parsed, may be empty
    std::string trailer;         // opaque, byte 3 only; read and otherwise unused by the daemon

    bool operator==(const ClientHandshake&) const = default;
};

// The handshake as a client writes it. Lengths are written as they are (no caps), so a test
// client can also send what the daemon must refuse.
Bytes encode_handshake(const ClientHandshake& handshake);
Bytes encode_probe();

// The fields in reading order; each is read with one exact-size read.
enum class HandshakeField { handshake_byte, prefix, model, ip_length, ip, trailer_length, trailer, finished };

enum class HandshakeOutcome {
    incomplete,
    probe,                   // byte 2: answer kProbeAnswer and close
    complete,                // handshake() holds the result
    unknown_handshake_byte,  // offending_value() is the byte
    model_name_too_long,     // offending_value() is N
    ip_too_long,             // offending_value() is M
};

// Incremental handshake reader. The caller reads exactly bytes_needed() bytes (or any part of
// them) and feeds them; lengths are checked against their caps before any buffer is sized, so
// the largest buffer ever held is kMaxTrailerLength bytes.
class HandshakeParser {
public:
    HandshakeField field() const { return field_; }
    std::size_t bytes_needed() const;
    // Consumes at most bytes_needed() bytes and returns how many it took.
    std::size_t feed(std::span<const std::uint8_t> bytes);

    HandshakeOutcome outcome() const { return outcome_; }
    bool finished() const { return field_ == HandshakeField::finished; }
    // True once byte 1 or 3 has been read (the connection is a real client).
    bool accepted_handshake_byte() const { return field_ != HandshakeField::handshake_byte && outcome_ == HandshakeOutcome::incomplete; }
    std::uint32_t offending_value() const { return offending_value_; }

    // The trailing field is optional: a failure to read it completes the handshake without it.
    bool in_optional_trailer() const { return field_ == HandshakeField::trailer_length || field_ == HandshakeField::trailer; }
    void end_without_trailer();

    // Valid when outcome() is complete.
    const ClientHandshake& handshake() const { return handshake_; }

private:
    void field_done();
    void start_field(HandshakeField field, std::size_t length);
    void finish(HandshakeOutcome outcome, std::uint32_t offending = 0);

    HandshakeField field_ = HandshakeField::handshake_byte;
    HandshakeOutcome outcome_ = HandshakeOutcome::incomplete;
    std::uint32_t offending_value_ = 0;
    std::size_t field_length_ = 1;
    std::array<std::uint8_t, kHandshakePrefixLength> fixed_{};  // fields of known size
    std::vector<std::uint8_t> variable_;                         // model, ip, trailer (capped)
    std::size_t filled_ = 0;
    ClientHandshake handshake_;
};

// ---------------------------------------------------------------------------------------------
// Handshake response (daemon -> client), sent once the session is ready
//
//   offset 0        4        8        12           12+K
//          +--------+--------+--------+------------+----------+
//          | width  | height | K      | host text  | codec id |  <- only when the client negotiates
//          | u32    | u32    | u32    | K bytes    | 1=HEVC   |
//          |        |        |        |            | 2=H.264  |
//          +--------+--------+--------+------------+----------+
//
// host text: "<host ip>;;<session type>,<desktop family>,<os id>", e.g. "192.168.1.20;;wayland,gnome,fedora"

enum class CodecId : std::uint8_t { hevc = 1, h264 = 2 };

struct HandshakeResponse {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string host_text;
    std::optional<CodecId> codec;  // written only when the client announced codec negotiation

    bool operator==(const HandshakeResponse&) const = default;
};

inline constexpr std::size_t kResponseHeaderLength = 12;

std::string host_text(std::string_view host_ip, std::string_view session_type, std::string_view desktop_family,
                      std::string_view os_id);
Bytes encode_response(const HandshakeResponse& response);
// Bytes of the whole response, given its first kResponseHeaderLength bytes.
std::size_t response_length(std::span<const std::uint8_t, kResponseHeaderLength> header, bool with_codec);
// Decodes a whole response of response_length() bytes; nullopt for a wrong size or an unknown codec id.
std::optional<HandshakeResponse> decode_response(std::span<const std::uint8_t> bytes, bool with_codec);

// ---------------------------------------------------------------------------------------------
// Stream frames (daemon -> client). Every frame starts with a 4-byte header:
//
//   +-------------------+---------------------+------------------------------+
//   | header            | frame               | body                         |
//   +-------------------+---------------------+------------------------------+
//   | u32 length > 0    | video packet        | `length` bytes, one packet   |
//   | 00 00 00 00       | keepalive           | none                         |
//   | FE FF FF FF (-2)  | control frame       | 1 command byte               |
//   | FF FF FF FE       | congestion warning  | 1 byte, always 0x01          |
//   +-------------------+---------------------+------------------------------+
//
// The two control headers differ: the congestion warning is FF FF FF FE, not FE FF FF FF.

inline constexpr std::size_t kFrameHeaderLength = 4;
using FrameHeaderBytes = std::array<std::uint8_t, kFrameHeaderLength>;

inline constexpr std::uint32_t kControlHeader = 0xFFFF'FFFEu;     // bytes FE FF FF FF
inline constexpr std::uint32_t kCongestionHeader = 0xFEFF'FFFFu;  // bytes FF FF FF FE
inline constexpr std::uint8_t kCongestionByte = 0x01;
// Video lengths must stay below the two control headers so a client never misreads one.
inline constexpr std::uint32_t kMaxVideoPacketLength = kCongestionHeader - 1;

enum class ControlCommand : std::uint8_t {
    evdi_missing = 0x02,  // fatal: no video will follow, the connection closes
    stream_busy = 0x05,   // another client streams; sent instead of a response
};

// Header of a video packet of `length` bytes (1 ..= kMaxVideoPacketLength; an empty encoder
// output is not sent at all, a zero length would read as a keepalive).
FrameHeaderBytes video_packet_header(std::uint32_t length);
// Header plus payload; nullopt when the payload is empty or too long for a frame.
std::optional<Bytes> encode_video_packet(std::span<const std::uint8_t> payload);
FrameHeaderBytes encode_keepalive();
std::array<std::uint8_t, kFrameHeaderLength + 1> encode_control(ControlCommand command);
std::array<std::uint8_t, kFrameHeaderLength + 1> encode_congestion_warning();

enum class FrameKind { video, keepalive, control, congestion };

struct FrameHeader {
    FrameKind kind = FrameKind::keepalive;
    std::uint32_t body_length = 0;  // bytes that follow the header

    bool operator==(const FrameHeader&) const = default;
};

FrameHeader decode_frame_header(std::span<const std::uint8_t, kFrameHeaderLength> header);

// ---------------------------------------------------------------------------------------------
// Input record (client -> daemon), exactly 14 bytes, no header
//
//   offset 0        1        5        9          13
//          +--------+--------+--------+----------+--------+
//          | action | x      | y      | pressure | flags  |
//          | 1=down | u32 or | u32 or | f32      |        |
//          | else up| i32 dx | i32 dy |          |        |
//          +--------+--------+--------+----------+--------+
//
//   flags: 0x01 eraser, 0x02 stylus, 0x08 recommended-preset request, 0x10 scroll; others ignored.
//   Examined in the order scroll (0x10), preset request (0x08), touch.

inline constexpr std::size_t kInputRecordLength = 14;
using InputRecordBytes = std::array<std::uint8_t, kInputRecordLength>;

inline constexpr std::uint8_t kActionContact = 1;
inline constexpr std::uint8_t kFlagEraser = 0x01;
inline constexpr std::uint8_t kFlagStylus = 0x02;
inline constexpr std::uint8_t kFlagPresetRequest = 0x08;
inline constexpr std::uint8_t kFlagScroll = 0x10;

struct TouchInput {
    bool contact = false;  // false: release
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    float pressure = 0.0f;
    bool eraser = false;
    bool stylus = false;  // reported through the pen device

    bool operator==(const TouchInput&) const = default;
};

struct ScrollInput {
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;

    bool operator==(const ScrollInput&) const = default;
};

struct PresetRequest {
    bool operator==(const PresetRequest&) const = default;
};

using InputMessage = std::variant<TouchInput, ScrollInput, PresetRequest>;

InputMessage decode_input(std::span<const std::uint8_t, kInputRecordLength> record);
InputRecordBytes encode_input(const InputMessage& message);

}  // namespace lumenfold::transport::wifi::protocol
