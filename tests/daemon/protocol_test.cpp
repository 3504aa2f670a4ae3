/*
 * Tests the Wi-Fi protocol's encoders and its incremental HandshakeParser. A client handshake on
 * the wire is one handshake byte, a 16-byte prefix of four little-endian words (width, height, an
 * fps word whose bit 31 flags codec negotiation, model length), the model, a 4-byte ip length and
 * the ip, and for byte 3 a trailer length and trailer. A table of cases is parsed in chunks of 1,
 * 3 and 4096 bytes, checking the outcome, the offending value and how many bytes stay unread.
 * Further tests pin the response, stream frame and input record bytes.
 */
#include "daemon/transport/wifi/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace lumenfold::transport::wifi::protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Raw characters with no terminator, used for the model, ip and host text fields.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Little-endian, low byte first: 0x8000003C becomes 3C 00 00 80.
Bytes u32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}

// Feeds `wire` in pieces of at most `chunk` bytes, never more than the parser asks for, the
// way the socket reader does. Returns the bytes it consumed.
std::size_t parse(HandshakeParser& parser, const Bytes& wire, std::size_t chunk) {
    std::size_t offset = 0;
    while (!parser.finished() && offset < wire.size()) {
        // Never offers more than the field asks for; with chunk 3 the 16-byte prefix arrives as
        // five pieces of 3 and one of 1.
        const std::size_t want = std::min({parser.bytes_needed(), chunk, wire.size() - offset});
        const std::size_t took = parser.feed(std::span(wire).subspan(offset, want));
        // Offered no more than it needs, the parser must take all of it.
        EXPECT_EQ(took, want);
        offset += took;
    }
    // The caller subtracts this from the wire size to get the bytes left unread.
    return offset;
}

TEST(HandshakeEncoding, WritesEveryFieldLittleEndianInOrder) {
    const ClientHandshake handshake{.handshake_byte = 3,
                                    .max_width = 2560,
                                    .max_height = 1600,
                                    .max_fps = 120,
                                    .codec_negotiation = true,
                                    .model = "Tab",
                                    .client_wifi_ip = "10.0.0.7",
                                    .trailer = "xy"};
    // 2560 is 0x0A00, 1600 is 0x0640, and 120 with the negotiation flag is 0x80000078; the lengths
    // 3, 8 and 2 precede their texts.
    EXPECT_THAT(encode_handshake(handshake),
                ElementsAreArray(concat({{0x03}, {0x00, 0x0A, 0x00, 0x00}, {0x40, 0x06, 0x00, 0x00}, {0x78, 0x00, 0x00, 0x80},
                                         {0x03, 0x00, 0x00, 0x00}, bytes_of("Tab"), {0x08, 0x00, 0x00, 0x00},
                                         bytes_of("10.0.0.7"), {0x02, 0x00, 0x00, 0x00}, bytes_of("xy")})));
    // Byte 1 carries no trailer length at all.
    auto plain = handshake;
    plain.handshake_byte = 1;
    // Byte 1: 1 handshake byte, 16 prefix, 3 model, 4 ip length and 8 ip bytes make 32, with no
    // trailer length or trailer.
    EXPECT_EQ(encode_handshake(plain).size(), 1 + 16 + 3 + 4 + 8u);
    EXPECT_THAT(encode_probe(), ElementsAre(0x02));
}

struct HandshakeCase {
    std::string name;
    Bytes wire;
    HandshakeOutcome outcome;
    // The value the parser blames, such as the bad handshake byte or the too-long length; zero
    // when nothing is refused.
    std::uint32_t offending = 0;
    ClientHandshake expected{};     // compared when complete
    std::size_t unread_bytes = 0;  // bytes left on the wire after the parser finished
};

// The wire comes from the encoder, so these cases also check that encode and parse agree.
HandshakeCase complete_case(std::string name, ClientHandshake handshake, ClientHandshake expected, std::size_t unread = 0) {
    return {std::move(name), encode_handshake(handshake), HandshakeOutcome::complete, 0, std::move(expected), unread};
}

std::vector<HandshakeCase> handshake_cases() {
    const ClientHandshake base{.handshake_byte = 1, .max_width = 1920, .max_height = 1200, .max_fps = 60, .model = "SM-X710",
                               .client_wifi_ip = "192.168.1.42"};
    std::vector<HandshakeCase> cases;
    // The probe finishes after its one byte; the 0xAA after it stays unread.
    cases.push_back({"probe", {0x02, 0xAA}, HandshakeOutcome::probe, 0, {}, 1});
    cases.push_back({"byte_zero", {0x00}, HandshakeOutcome::unknown_handshake_byte, 0});
    // An unknown byte stops the parser right after it, leaving the 3 bytes behind unread.
    cases.push_back({"byte_four", {0x04, 1, 2, 3}, HandshakeOutcome::unknown_handshake_byte, 4, {}, 3});
    cases.push_back({"byte_ff", {0xFF}, HandshakeOutcome::unknown_handshake_byte, 255});
    cases.push_back(complete_case("byte_one", base, base));

    auto with_trailer = base;
    with_trailer.handshake_byte = 3;
    with_trailer.trailer = std::string(4095, 'z');
    cases.push_back(complete_case("byte_three_trailer_4095_is_read", with_trailer, with_trailer));
    auto empty_trailer = base;
    empty_trailer.handshake_byte = 3;
    cases.push_back(complete_case("byte_three_trailer_length_0", empty_trailer, empty_trailer));
    auto oversized_trailer = with_trailer;
    oversized_trailer.trailer = std::string(4096, 'z');
    auto without_trailer = oversized_trailer;
    without_trailer.trailer.clear();
    // A trailer length of 4096 is over the limit: the length word is read, the handshake still
    // completes with an empty trailer, and the 4096 trailer bytes stay unread.
    cases.push_back(complete_case("byte_three_trailer_4096_is_not_read", oversized_trailer, without_trailer, 4096));

    auto model_256 = base;
    model_256.model = std::string(256, 'm');
    cases.push_back(complete_case("model_length_256", model_256, model_256));
    auto model_257 = base;
    model_257.model = std::string(257, 'm');
    // 257 is refused once the prefix is read: the model's 257 bytes, the 4-byte ip length and the
    // 12 ip bytes remain, 273 in all.
    cases.push_back({"model_length_257", encode_handshake(model_257), HandshakeOutcome::model_name_too_long, 257, {},
                     257 + 4 + base.client_wifi_ip.size()});
    // A huge announced length is refused from the prefix alone, nothing after it is read.
    cases.push_back({"model_length_4g", concat({{0x01}, u32(1), u32(1), u32(60), u32(0xFFFFFFFF)}),
                     HandshakeOutcome::model_name_too_long, 0xFFFFFFFF});

    auto ip_empty = base;
    ip_empty.client_wifi_ip.clear();
    cases.push_back(complete_case("ip_length_0", ip_empty, ip_empty));
    auto ip_64 = base;
    ip_64.client_wifi_ip = std::string(64, '1');
    cases.push_back(complete_case("ip_length_64", ip_64, ip_64));
    auto ip_65 = base;
    ip_65.client_wifi_ip = std::string(65, '1');
    // The ip length is read and refused; only the 65 ip bytes remain, since byte 1 has no trailer.
    cases.push_back({"ip_length_65", encode_handshake(ip_65), HandshakeOutcome::ip_too_long, 65, {}, 65});

    auto negotiating = base;
    negotiating.codec_negotiation = true;
    cases.push_back(complete_case("fps_word_with_bit_31", negotiating, negotiating));
    // 0x8000003C splits into fps 0x3C = 60 and the flag from bit 31; the zero model and ip lengths
    // end the handshake.
    cases.push_back({"fps_word_raw_bits", concat({{0x01}, u32(800), u32(600), u32(0x8000003C), u32(0), u32(0)}),
                     HandshakeOutcome::complete, 0,
                     {.handshake_byte = 1, .max_width = 800, .max_height = 600, .max_fps = 60, .codec_negotiation = true}});
    cases.push_back({"fps_word_without_bit_31", concat({{0x01}, u32(800), u32(600), u32(60), u32(0), u32(0)}),
                     HandshakeOutcome::complete, 0,
                     {.handshake_byte = 1, .max_width = 800, .max_height = 600, .max_fps = 60, .codec_negotiation = false}});

    auto invalid_utf8 = base;
    invalid_utf8.model = "Tab\xFF\xFE";
    invalid_utf8.client_wifi_ip = "\xC3";
    auto replaced = invalid_utf8;
    replaced.model = "Tab\xEF\xBF\xBD\xEF\xBF\xBD";
    replaced.client_wifi_ip = "\xEF\xBF\xBD";
    // Each bad byte of "\xFF\xFE" and the lone "\xC3" becomes one U+FFFD replacement character, EF
    // BF BD.
    cases.push_back(complete_case("invalid_utf8_is_replaced", invalid_utf8, replaced));
    return cases;
}

// The parameter is the largest chunk the helper hands the parser.
class HandshakeTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HandshakeTable, ParsesWholeAndByteByByte) {
    for (const auto& c : handshake_cases()) {
        SCOPED_TRACE(c.name + " in chunks of " + std::to_string(GetParam()));
        HandshakeParser parser;
        const std::size_t consumed = parse(parser, c.wire, GetParam());
        // Every case must finish from its own bytes; none may leave the parser waiting.
        ASSERT_TRUE(parser.finished());
        EXPECT_EQ(parser.outcome(), c.outcome);
        EXPECT_EQ(parser.offending_value(), c.offending);
        EXPECT_EQ(c.wire.size() - consumed, c.unread_bytes);
        if (c.outcome == HandshakeOutcome::complete) {
            // Fields are compared only for complete handshakes.
            EXPECT_EQ(parser.handshake(), c.expected);
        }
    }
}

// One byte at a time, a size that splits every 4-byte word, and one large enough for any field
// whole.
INSTANTIATE_TEST_SUITE_P(Chunks, HandshakeTable, ::testing::Values(1, 3, 4096));

TEST(HandshakeParser, AsksForEachFieldExactly) {
    // The empty ip means no ip field is asked for between ip_length and trailer_length.
    ClientHandshake handshake{.handshake_byte = 3, .model = "abc", .client_wifi_ip = "", .trailer = "tt"};
    const Bytes wire = encode_handshake(handshake);
    HandshakeParser parser;
    std::vector<std::pair<HandshakeField, std::size_t>> asked;
    std::size_t offset = 0;
    while (!parser.finished()) {
        asked.emplace_back(parser.field(), parser.bytes_needed());
        // The reader may hand more than needed: only the field is taken.
        offset += parser.feed(std::span(wire).subspan(offset));
    }
    EXPECT_EQ(offset, wire.size());
    EXPECT_EQ(asked, (std::vector<std::pair<HandshakeField, std::size_t>>{{HandshakeField::handshake_byte, 1},
                                                                          {HandshakeField::prefix, 16},
                                                                          {HandshakeField::model, 3},
                                                                          {HandshakeField::ip_length, 4},
                                                                          {HandshakeField::trailer_length, 4},
                                                                          {HandshakeField::trailer, 2}}));
}

// Given the whole wire, feed takes only the handshake byte, so the reader can act on it before the
// prefix.
TEST(HandshakeParser, StopsAfterTheHandshakeByteSoTheReaderCanReact) {
    const Bytes wire = encode_handshake({.handshake_byte = 1, .model = "m"});
    HandshakeParser parser;
    EXPECT_FALSE(parser.accepted_handshake_byte());
    EXPECT_EQ(parser.feed(wire), 1u);
    EXPECT_TRUE(parser.accepted_handshake_byte());
    EXPECT_EQ(parser.field(), HandshakeField::prefix);
}

TEST(HandshakeParser, AMissingTrailerStillCompletesTheHandshake) {
    ClientHandshake handshake{.handshake_byte = 3, .max_fps = 30, .model = "m", .client_wifi_ip = "ip", .trailer = "abcdef"};
    const Bytes wire = encode_handshake(handshake);
    // The wire ends with the 4-byte length and 6 trailer bytes: cutting 8 leaves 2 length bytes,
    // cutting 3 leaves the length and 3 trailer bytes.
    for (const std::size_t cut : {wire.size() - 8, wire.size() - 3}) {  // inside L, inside the field
        HandshakeParser parser;
        parse(parser, Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)), 4096);
        ASSERT_TRUE(parser.in_optional_trailer());
        // Ending at the trailer completes the handshake with the trailer empty.
        parser.end_without_trailer();
        ASSERT_EQ(parser.outcome(), HandshakeOutcome::complete);
        auto expected = handshake;
        expected.trailer.clear();
        EXPECT_EQ(parser.handshake(), expected);
    }
    // Before the trailer, ending early is not a complete handshake.
    HandshakeParser early;
    // Five bytes stop inside the prefix, where ending early leaves the parser unfinished.
    parse(early, Bytes(wire.begin(), wire.begin() + 5), 4096);
    early.end_without_trailer();
    EXPECT_FALSE(early.finished());
}

TEST(HandshakeResponse, EncodesWithAndWithoutCodecByte) {
    const std::string host = host_text("192.168.1.20", "wayland", "gnome", "fedora");
    // The ip, an empty field and the three names, joined by semicolons and commas.
    EXPECT_EQ(host, "192.168.1.20;;wayland,gnome,fedora");
    HandshakeResponse response{.width = 1920, .height = 1080, .host_text = host};
    const Bytes without = encode_response(response);
    // 1920 is 0x0780, 1080 is 0x0438, and 34 is the host text's length.
    EXPECT_THAT(without, ElementsAreArray(concat({{0x80, 0x07, 0, 0}, {0x38, 0x04, 0, 0}, {34, 0, 0, 0}, bytes_of(host)})));
    response.codec = CodecId::h264;
    const Bytes with = encode_response(response);
    EXPECT_EQ(with.size(), without.size() + 1);
    // h264 is sent as 0x02, hevc as 0x01.
    EXPECT_EQ(with.back(), 0x02);
    EXPECT_EQ(encode_response({.codec = CodecId::hevc}).back(), 0x01);

    // The header alone tells the full size, codec byte included.
    EXPECT_EQ(response_length(std::span(with).first<kResponseHeaderLength>(), true), with.size());
    EXPECT_EQ(decode_response(with, true), response);
    response.codec.reset();
    EXPECT_EQ(decode_response(without, false), response);
    // Expecting a codec byte that is absent makes decoding fail.
    EXPECT_FALSE(decode_response(without, true).has_value());  // one byte short
    Bytes bad_codec = with;
    bad_codec.back() = 7;
    // 7 names no codec, so decoding fails.
    EXPECT_FALSE(decode_response(bad_codec, true).has_value());
}

TEST(StreamFrames, HeadersAreExactBytes) {
    EXPECT_THAT(encode_keepalive(), ElementsAre(0x00, 0x00, 0x00, 0x00));
    // A control frame is the FE FF FF FF marker then one command byte.
    EXPECT_THAT(encode_control(ControlCommand::evdi_missing), ElementsAre(0xFE, 0xFF, 0xFF, 0xFF, 0x02));
    EXPECT_THAT(encode_control(ControlCommand::stream_busy), ElementsAre(0xFE, 0xFF, 0xFF, 0xFF, 0x05));
    EXPECT_THAT(encode_congestion_warning(), ElementsAre(0xFF, 0xFF, 0xFF, 0xFE, 0x01));
    // A video header is the payload length, little-endian.
    EXPECT_THAT(video_packet_header(0x01020304), ElementsAre(0x04, 0x03, 0x02, 0x01));
    const Bytes payload{0x00, 0x00, 0x00, 0x01, 0x65};
    EXPECT_THAT(encode_video_packet(payload).value(), ElementsAre(0x05, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x65));
    // An empty payload would give the all-zero length word of a keepalive, so it is refused.
    EXPECT_FALSE(encode_video_packet({}).has_value());  // would read as a keepalive
}

TEST(StreamFrames, DecodedHeadersTellTheBodyLength) {
    auto decode = [](std::array<std::uint8_t, 4> bytes) { return decode_frame_header(bytes); };
    EXPECT_EQ(decode({0, 0, 0, 0}), (FrameHeader{FrameKind::keepalive, 0}));
    // Control and congestion headers announce a 1-byte body; 0x2710 decodes as a 10000-byte video
    // body.
    EXPECT_EQ(decode({0xFE, 0xFF, 0xFF, 0xFF}), (FrameHeader{FrameKind::control, 1}));
    EXPECT_EQ(decode({0xFF, 0xFF, 0xFF, 0xFE}), (FrameHeader{FrameKind::congestion, 1}));
    EXPECT_EQ(decode({0x10, 0x27, 0, 0}), (FrameHeader{FrameKind::video, 10000}));
    EXPECT_EQ(decode(encode_keepalive()).kind, FrameKind::keepalive);
}

struct InputCase {
    std::string name;
    InputRecordBytes wire;
    InputMessage expected;
};

// Each 14-byte record is an action byte, two 4-byte signed little-endian values, a 4-byte float
// and a flags byte; flag 0x10 means scroll and wins over 0x08, which means preset request.
TEST(InputRecords, FlagOrderAndFieldsDecodeAsSent) {
    // 1.0f = 00 00 80 3F, 0.5f = 00 00 00 3F
    const std::vector<InputCase> cases = {
        {"finger_down", {1, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00}, TouchInput{true, 16, 32, 1.0f, false, false}},
        {"release_is_any_other_action", {7, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x00}, TouchInput{false, 1, 2, 0.0f, false, false}},
        {"stylus_eraser", {1, 5, 0, 0, 0, 6, 0, 0, 0, 0x00, 0x00, 0x00, 0x3F, 0x03}, TouchInput{true, 5, 6, 0.5f, true, true}},
        {"unknown_bits_ignored", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE4}, TouchInput{true, 0, 0, 0.0f, false, false}},
        {"scroll_signed", {0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0x80, 0x3F, 0x10}, ScrollInput{-1, 3}},
        {"scroll_wins_over_preset", {1, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x18}, ScrollInput{2, -2}},
        {"preset_request_ignores_the_rest", {1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x0B}, PresetRequest{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_input(c.wire), c.expected);
        // Encoding the expected value and decoding it again must give it back.
        EXPECT_EQ(decode_input(encode_input(c.expected)), c.expected);
    }
    // Scroll encoding writes zero float bytes, whereas the decoded case carried 0x80 0x3F there
    // and had them ignored.
    EXPECT_THAT(encode_input(ScrollInput{-1, 3}), ElementsAre(0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0, 0x10));
    EXPECT_THAT(encode_input(TouchInput{true, 16, 32, 1.0f, false, true}),
                ElementsAre(1, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x02));
}

}  // namespace
}  // namespace lumenfold::transport::wifi::protocol
