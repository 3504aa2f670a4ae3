/*
 * Encodes and decodes each wire format of the tablet protocol, reading and writing integers a byte
 * at a time so that results do not depend on host byte order. HandshakeParser is a state machine.
 * feed copies at most bytes_needed() bytes into either the fixed array or the variable buffer.
 * Each completed field runs field_done, which stores the value, checks any length against its cap
 * and then either starts the next field or finishes with an outcome. Responses, stream frame
 * headers and 14-byte input records are plain functions with fixed layouts.
 */
#include "daemon/transport/wifi/protocol.h"

#include <algorithm>
#include <bit>

#include "common/text/text.h"

namespace lumenfold::transport::wifi::protocol {
namespace {

// Little-endian through shifts: 0x12345678 appends 78 56 34 12.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u32(std::span<std::uint8_t, 4> out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads bytes[offset..offset+3] with no bounds check, so the caller must guarantee that four bytes
// are there.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// A u32 length prefix, then the raw bytes.
void put_text(Bytes& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

std::string as_text(std::span<const std::uint8_t> bytes) {
    // Handed to text::decode_lenient rather than copied byte for byte.
    return text::decode_lenient(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// ----------------------------------------------------------------------------- handshake

Bytes encode_handshake(const ClientHandshake& handshake) {
    Bytes out;
    out.push_back(handshake.handshake_byte);
    put_u32(out, handshake.max_width);
    put_u32(out, handshake.max_height);
    // Bit 31 is cleared from max_fps and then set from the flag: max_fps 60 with negotiation
    // writes 0x8000003C.
    put_u32(out, (handshake.max_fps & ~kCodecNegotiationBit) | (handshake.codec_negotiation ? kCodecNegotiationBit : 0));
    put_text(out, handshake.model);
    put_text(out, handshake.client_wifi_ip);
    // The trailer is written only for byte 3, and its length is not capped here.
    if (handshake.handshake_byte == kHandshakeWithTrailer) put_text(out, handshake.trailer);
    return out;
}

Bytes encode_probe() { return {kHandshakeProbe}; }

std::size_t HandshakeParser::bytes_needed() const { return finished() ? 0 : field_length_ - filled_; }

std::size_t HandshakeParser::feed(std::span<const std::uint8_t> bytes) {
    if (finished()) return 0;
    // Bytes beyond the current field are left for the caller, who feeds them again later.
    const std::size_t take = std::min(bytes_needed(), bytes.size());
    // Fixed-size fields go into fixed_ (16 bytes, the size of the largest of them, the prefix);
    // model, ip and trailer go into variable_.
    const bool fixed = field_ == HandshakeField::handshake_byte || field_ == HandshakeField::prefix ||
                       field_ == HandshakeField::ip_length || field_ == HandshakeField::trailer_length;
    std::copy_n(bytes.begin(), take, (fixed ? fixed_.data() : variable_.data()) + filled_);
    filled_ += take;
    // field_done may start a new field with filled_ reset to 0, so the next feed writes from that
    // field's start.
    if (filled_ == field_length_) field_done();
    // A field of length 0 (an empty model or ip) needs no read.
    while (!finished() && field_length_ == 0) field_done();
    return take;
}

void HandshakeParser::start_field(HandshakeField field, std::size_t length) {
    field_ = field;
    field_length_ = length;
    filled_ = 0;
    // The handshake_byte field is absent from this list because it is only the initial state
    // (length 1 from the member defaults) and is never started here.
    const bool fixed = field == HandshakeField::prefix || field == HandshakeField::ip_length || field == HandshakeField::trailer_length;
    // Only ever sized after the length was checked against its cap.
    if (!fixed) variable_.assign(length, 0);
}

// Releases the variable buffer's memory. bytes_needed() reports 0 from now on, so further feeds
// take nothing.
void HandshakeParser::finish(HandshakeOutcome outcome, std::uint32_t offending) {
    field_ = HandshakeField::finished;
    outcome_ = outcome;
    offending_value_ = offending;
    field_length_ = 0;
    filled_ = 0;
    variable_.clear();
    variable_.shrink_to_fit();
}

void HandshakeParser::end_without_trailer() {
    // Has no effect outside the trailer fields. A partly read trailer is thrown away.
    if (!in_optional_trailer()) return;
    handshake_.trailer.clear();
    finish(HandshakeOutcome::complete);
}

void HandshakeParser::field_done() {
    const std::span<const std::uint8_t> fixed(fixed_);
    switch (field_) {
        case HandshakeField::handshake_byte: {
            const std::uint8_t byte = fixed_[0];
            // A probe finishes at once; no further byte is read.
            if (byte == kHandshakeProbe) return finish(HandshakeOutcome::probe);
            // Any other byte, such as 0x07, finishes with that byte as the offending value.
            if (byte != kHandshakePlain && byte != kHandshakeWithTrailer) return finish(HandshakeOutcome::unknown_handshake_byte, byte);
            handshake_.handshake_byte = byte;
            return start_field(HandshakeField::prefix, kHandshakePrefixLength);
        }
        case HandshakeField::prefix: {
            handshake_.max_width = get_u32(fixed, 0);
            handshake_.max_height = get_u32(fixed, 4);
            const std::uint32_t fps_word = get_u32(fixed, 8);
            handshake_.max_fps = fps_word & ~kCodecNegotiationBit;
            handshake_.codec_negotiation = (fps_word & kCodecNegotiationBit) != 0;
            const std::uint32_t model_length = get_u32(fixed, 12);
            // The cap is checked before any buffer is sized: N = 300 finishes with offending value
            // 300 and allocates nothing.
            if (model_length > kMaxModelLength) return finish(HandshakeOutcome::model_name_too_long, model_length);
            return start_field(HandshakeField::model, model_length);
        }
        case HandshakeField::model:
            handshake_.model = as_text(variable_);
            return start_field(HandshakeField::ip_length, 4);
        case HandshakeField::ip_length: {
            const std::uint32_t ip_length = get_u32(fixed, 0);
            if (ip_length > kMaxIpLength) return finish(HandshakeOutcome::ip_too_long, ip_length);
            return start_field(HandshakeField::ip, ip_length);
        }
        case HandshakeField::ip:
            handshake_.client_wifi_ip = as_text(variable_);
            // Byte 1 ends after the ip; only byte 3 goes on to the trailer.
            if (handshake_.handshake_byte != kHandshakeWithTrailer) return finish(HandshakeOutcome::complete);
            return start_field(HandshakeField::trailer_length, 4);
        case HandshakeField::trailer_length: {
            const std::uint32_t trailer_length = get_u32(fixed, 0);
            // 0 or an oversized length: no trailing bytes are read at all.
            if (trailer_length == 0 || trailer_length > kMaxTrailerLength) return finish(HandshakeOutcome::complete);
            return start_field(HandshakeField::trailer, trailer_length);
        }
        case HandshakeField::trailer:
            // The trailer is kept as opaque bytes, without text decoding.
            handshake_.trailer.assign(variable_.begin(), variable_.end());
            return finish(HandshakeOutcome::complete);
        // Reached when field_done runs after the parser has finished; it changes nothing.
        case HandshakeField::finished:
            return;
    }
}

// ----------------------------------------------------------------------------- response

std::string host_text(std::string_view host_ip, std::string_view session_type, std::string_view desktop_family,
                      std::string_view os_id) {
    std::string out(host_ip);
    // The parts are joined without escaping.
    out.append(";;").append(session_type).append(",").append(desktop_family).append(",").append(os_id);
    return out;
}

Bytes encode_response(const HandshakeResponse& response) {
    Bytes out;
    put_u32(out, response.width);
    put_u32(out, response.height);
    put_text(out, response.host_text);
    // The codec byte is written only when a codec is set.
    if (response.codec) out.push_back(static_cast<std::uint8_t>(*response.codec));
    return out;
}

std::size_t response_length(std::span<const std::uint8_t, kResponseHeaderLength> header, bool with_codec) {
    // Header, then K text bytes, then the optional codec byte: K = 34 with a codec gives 12 + 34 +
    // 1 = 47.
    return kResponseHeaderLength + get_u32(header, 8) + (with_codec ? 1 : 0);
}

std::optional<HandshakeResponse> decode_response(std::span<const std::uint8_t> bytes, bool with_codec) {
    if (bytes.size() < kResponseHeaderLength) return std::nullopt;
    // The size must match exactly, so missing or extra bytes are refused. This also keeps the text
    // subspan below in range.
    if (bytes.size() != response_length(bytes.first<kResponseHeaderLength>(), with_codec)) return std::nullopt;
    HandshakeResponse response;
    response.width = get_u32(bytes, 0);
    response.height = get_u32(bytes, 4);
    const std::uint32_t text_length = get_u32(bytes, 8);
    response.host_text = as_text(bytes.subspan(kResponseHeaderLength, text_length));
    if (with_codec) {
        const std::uint8_t id = bytes.back();
        // The last byte must be 1 (HEVC) or 2 (H.264); any other value refuses the whole response.
        if (id != static_cast<std::uint8_t>(CodecId::hevc) && id != static_cast<std::uint8_t>(CodecId::h264)) return std::nullopt;
        response.codec = static_cast<CodecId>(id);
    }
    return response;
}

// ----------------------------------------------------------------------------- stream frames

FrameHeaderBytes video_packet_header(std::uint32_t length) {
    // The length is not checked here; keeping it in range is up to the caller.
    FrameHeaderBytes header{};
    put_u32(header, length);
    return header;
}

std::optional<Bytes> encode_video_packet(std::span<const std::uint8_t> payload) {
    // An empty payload would write a zero header, which reads as a keepalive. The upper bound
    // keeps every length below both control headers.
    if (payload.empty() || payload.size() > kMaxVideoPacketLength) return std::nullopt;
    Bytes out;
    out.reserve(kFrameHeaderLength + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

FrameHeaderBytes encode_keepalive() { return {0, 0, 0, 0}; }

std::array<std::uint8_t, kFrameHeaderLength + 1> encode_control(ControlCommand command) {
    std::array<std::uint8_t, kFrameHeaderLength + 1> out{};
    // Written little-endian, kControlHeader gives the bytes FE FF FF FF.
    put_u32(std::span<std::uint8_t, 4>(out.data(), 4), kControlHeader);
    out[4] = static_cast<std::uint8_t>(command);
    return out;
}

std::array<std::uint8_t, kFrameHeaderLength + 1> encode_congestion_warning() {
    std::array<std::uint8_t, kFrameHeaderLength + 1> out{};
    put_u32(std::span<std::uint8_t, 4>(out.data(), 4), kCongestionHeader);
    out[4] = kCongestionByte;
    return out;
}

FrameHeader decode_frame_header(std::span<const std::uint8_t, kFrameHeaderLength> header) {
    const std::uint32_t value = get_u32(header, 0);
    // Checked in order: 0, then the two control headers. Any other value, even one above
    // kMaxVideoPacketLength, decodes as a video packet of that many bytes.
    if (value == 0) return {FrameKind::keepalive, 0};
    if (value == kControlHeader) return {FrameKind::control, 1};
    if (value == kCongestionHeader) return {FrameKind::congestion, 1};
    return {FrameKind::video, value};
}

// ----------------------------------------------------------------------------- input records

InputMessage decode_input(std::span<const std::uint8_t, kInputRecordLength> record) {
    // x and y are read before the flags choose the message, and the scroll branch reinterprets
    // them.
    const std::uint8_t flags = record[13];
    const std::uint32_t x = get_u32(record, 1);
    const std::uint32_t y = get_u32(record, 5);
    // Signed reinterpretation: 0xFFFFFFFF becomes -1. The scroll flag wins even when other flags
    // are set.
    if (flags & kFlagScroll) return ScrollInput{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    // A preset request ignores the action, coordinates and pressure.
    if (flags & kFlagPresetRequest) return PresetRequest{};
    // Contact only when the action byte is exactly 1; any other value is a release.
    return TouchInput{.contact = record[0] == kActionContact,
                      .x = x,
                      .y = y,
                      .pressure = std::bit_cast<float>(get_u32(record, 9)),
                      .eraser = (flags & kFlagEraser) != 0,
                      .stylus = (flags & kFlagStylus) != 0};
}

InputRecordBytes encode_input(const InputMessage& message) {
    // The record starts zeroed, so scroll and preset records carry action 0 and pressure 0.
    InputRecordBytes out{};
    auto field = [&out](std::size_t offset) { return std::span<std::uint8_t, 4>(out.data() + offset, 4); };
    if (const auto* touch = std::get_if<TouchInput>(&message)) {
        out[0] = touch->contact ? kActionContact : 0;
        put_u32(field(1), touch->x);
        put_u32(field(5), touch->y);
        put_u32(field(9), std::bit_cast<std::uint32_t>(touch->pressure));
        // Only the eraser and stylus bits are set for a touch.
        out[13] = static_cast<std::uint8_t>((touch->eraser ? kFlagEraser : 0) | (touch->stylus ? kFlagStylus : 0));
    } else if (const auto* scroll = std::get_if<ScrollInput>(&message)) {
        put_u32(field(1), static_cast<std::uint32_t>(scroll->horizontal));
        put_u32(field(5), static_cast<std::uint32_t>(scroll->vertical));
        // The scroll deltas are written as their two's-complement u32 bits.
        out[13] = kFlagScroll;
    } else {
        // A preset request sets only the flag byte.
        out[13] = kFlagPresetRequest;
    }
    return out;
}

}  // namespace lumenfold::transport::wifi::protocol
