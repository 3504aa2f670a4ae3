/*
 * Checks copy_evdi_frame_to_bgra, which turns an EVDI framebuffer of given width, height, stride
 * and optional pixel format into tightly packed four-byte pixels ordered blue, green, red, fourth
 * byte, along with the pixel_format helpers and the first-frame PPM debug writer. Tests build
 * source bytes by packing each pixel's channels into little-endian words, run the conversion, and
 * read the result back with pixel(). Parameterised suites walk every 8-bit and 10-bit channel
 * order, while fixed tests cover 16 and 24 bits, row padding, destination reuse, stride-based
 * format inference and error messages. The debug image tests write under a temporary home folder
 * and check both the file bytes and the log lines.
 */
#include "daemon/evdi_manager/frame_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "daemon/evdi_manager/first_frame_debug.h"
#include "daemon/evdi_manager/pixel_format.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::evdi_manager {
namespace {

namespace pf = pixel_format;
using Bytes = std::vector<std::uint8_t>;

// Appends the word low byte first, matching a little-endian memory layout; for example 0x04030201
// becomes the bytes 01 02 03 04.
void put_le32(Bytes& out, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// One destination pixel in the byte order the converter writes; the fourth byte keeps the source's
// alpha or X byte for 8-bit formats and is expected to be 255 for all other formats below.
struct Bgra {
    std::uint8_t b, g, r, fourth;
};

// Uses unchecked indexing, so the frame must already hold at least index + 1 pixels.
Bgra pixel(const Bytes& frame, std::size_t index) {
    return {frame[index * 4], frame[index * 4 + 1], frame[index * 4 + 2], frame[index * 4 + 3]};
}

// ---- 8-bit channels: each format as the word it packs, high bits to low bits.

struct Format8 {
    const char* name;
    std::uint32_t format;
    // Packs blue, green, red and the fourth value into one 32-bit word, high bits to low bits as
    // the format name reads.
    std::function<std::uint32_t(std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t a)> word;
};

class EightBitFormats : public ::testing::TestWithParam<Format8> {};

TEST_P(EightBitFormats, PlacesBlueGreenRedAndKeepsTheFourthByte) {
    const Format8& f = GetParam();
    // The values include all zeros, all 255s and distinct per-channel values, so a converter that
    // swaps or misplaces any channel cannot match by coincidence.
    const std::vector<Bgra> pixels = {{0, 0, 0, 0}, {255, 255, 255, 255}, {1, 2, 3, 4}, {200, 100, 50, 25}, {17, 0, 255, 128}};
    Bytes source;
    for (const auto& p : pixels) put_le32(source, f.word(p.b, p.g, p.r, p.fourth));
    Bytes frame;
    // Width is the pixel count, height is 1 and the stride equals the whole source, so there is no
    // row padding.
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, static_cast<std::uint32_t>(pixels.size()), 1,
                                        static_cast<std::uint32_t>(source.size()), f.format, frame));
    ASSERT_EQ(frame.size(), pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Bgra out = pixel(frame, i);
        EXPECT_EQ(out.b, pixels[i].b) << i;
        EXPECT_EQ(out.g, pixels[i].g) << i;
        EXPECT_EQ(out.r, pixels[i].r) << i;
        EXPECT_EQ(out.fourth, pixels[i].fourth) << i;
    }
}

// Names each instance after its format string. For RGBX8888 with b=1, g=2, r=3, a=4 the word is
// 0x03020104, stored as the bytes 04 01 02 03.
INSTANTIATE_TEST_SUITE_P(
    Formats, EightBitFormats,
    ::testing::Values(
        Format8{"XRGB8888", pf::XRGB8888, [](auto b, auto g, auto r, auto a) { return a << 24 | r << 16 | g << 8 | b; }},
        Format8{"ARGB8888", pf::ARGB8888, [](auto b, auto g, auto r, auto a) { return a << 24 | r << 16 | g << 8 | b; }},
        Format8{"XBGR8888", pf::XBGR8888, [](auto b, auto g, auto r, auto a) { return a << 24 | b << 16 | g << 8 | r; }},
        Format8{"ABGR8888", pf::ABGR8888, [](auto b, auto g, auto r, auto a) { return a << 24 | b << 16 | g << 8 | r; }},
        Format8{"RGBX8888", pf::RGBX8888, [](auto b, auto g, auto r, auto a) { return r << 24 | g << 16 | b << 8 | a; }},
        Format8{"RGBA8888", pf::RGBA8888, [](auto b, auto g, auto r, auto a) { return r << 24 | g << 16 | b << 8 | a; }},
        Format8{"BGRX8888", pf::BGRX8888, [](auto b, auto g, auto r, auto a) { return b << 24 | g << 16 | r << 8 | a; }},
        Format8{"BGRA8888", pf::BGRA8888, [](auto b, auto g, auto r, auto a) { return b << 24 | g << 16 | r << 8 | a; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 10-bit channels: every channel value through every field position.

struct Format10 {
    const char* name;
    std::uint32_t format;
    // Bit offsets of each 10-bit field; the two spare bits sit at the top when the lowest offset
    // is 0 and at the bottom otherwise.
    int blue_shift, green_shift, red_shift;
};

class TenBitFormats : public ::testing::TestWithParam<Format10> {};

TEST_P(TenBitFormats, ScalesEveryValueOfEveryChannelWithRounding) {
    const Format10& f = GetParam();
    // Pixel v carries v in blue, 1023 - v in green and (v * 7) % 1024 in red; the unused two bits are set.
    Bytes source;
    for (std::uint32_t v = 0; v < 1024; ++v) {
        const std::uint32_t g = 1023 - v, r = (v * 7) % 1024;
        std::uint32_t word = v << f.blue_shift | g << f.green_shift | r << f.red_shift;
        // Setting the spare bits checks that the converter masks them out rather than letting them
        // leak into a channel.
        word |= std::min({f.blue_shift, f.green_shift, f.red_shift}) == 0 ? 0xc0000000u : 0x3u;
        put_le32(source, word);
    }
    Bytes frame;
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 1024, 1, 4096, f.format, frame));
    // Maps 0..1023 to 0..255, rounding to nearest by adding 511 before the integer division; v=3
    // gives 1276/1023 = 1 and v=1023 gives 261376/1023 = 255.
    auto scale = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 511) / 1023); };
    for (std::uint32_t v = 0; v < 1024; ++v) {
        const Bgra out = pixel(frame, v);
        ASSERT_EQ(out.b, scale(v)) << v;
        ASSERT_EQ(out.g, scale(1023 - v)) << v;
        ASSERT_EQ(out.r, scale((v * 7) % 1024)) << v;
        ASSERT_EQ(out.fourth, 255) << v;
    }
    EXPECT_EQ(pixel(frame, 512).b, 128);  // (512*255+511)/1023 = 128.1
    EXPECT_EQ(pixel(frame, 1023).b, 255);
}

// XRGB2101010 keeps blue in bits 0-9, green in 10-19 and red in 20-29 with bits 30-31 spare; the
// 1010102 layouts move every field up by two, leaving bits 0-1 spare.
INSTANTIATE_TEST_SUITE_P(Formats, TenBitFormats,
                         ::testing::Values(Format10{"XRGB2101010", pf::XRGB2101010, 0, 10, 20},
                                           Format10{"ARGB2101010", pf::ARGB2101010, 0, 10, 20},
                                           Format10{"XBGR2101010", pf::XBGR2101010, 20, 10, 0},
                                           Format10{"ABGR2101010", pf::ABGR2101010, 20, 10, 0},
                                           Format10{"RGBX1010102", pf::RGBX1010102, 2, 12, 22},
                                           Format10{"RGBA1010102", pf::RGBA1010102, 2, 12, 22},
                                           Format10{"BGRX1010102", pf::BGRX1010102, 22, 12, 2},
                                           Format10{"BGRA1010102", pf::BGRA1010102, 22, 12, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 16 and 24 bits.

TEST(SixteenBitFormats, EveryWordOfRgb565AndBgr565MatchesTheFormulas) {
    Bytes source;
    // Every 16-bit value appears exactly once, stored low byte first, giving 131072 bytes.
    for (std::uint32_t w = 0; w < 65536; ++w) {
        source.push_back(static_cast<std::uint8_t>(w));
        source.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    // Expands 5-bit and 6-bit fields to 8 bits with rounding: five(31) is 255, five(16) is 4095/31
    // = 132, and six(32) is 8191/63 = 130.
    auto five = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); };
    auto six = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
    for (const bool bgr : {false, true}) {
        Bytes frame;
        // Odd width over two rows: rows start at arbitrary pixel positions and end in a remainder.
        ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 32767, 2, 65536, bgr ? pf::BGR565 : pf::RGB565, frame));
        ASSERT_EQ(frame.size(), 32767u * 2 * 4);
        for (std::uint32_t row = 0; row < 2; ++row) {
            for (std::uint32_t x = 0; x < 32767; ++x) {
                // The source index steps by 32768 words per row, whereas the output index steps by
                // 32767 because the destination has no padding.
                const std::uint32_t w = row * 32768 + x;
                const Bgra out = pixel(frame, row * 32767 + x);
                // For RGB565 the low five bits become blue and the top five become red; BGR565
                // swaps them. Green always comes from bits 5-10.
                const std::uint8_t low = five(w & 31), high = five(w >> 11);
                ASSERT_EQ(out.b, bgr ? high : low) << w;
                ASSERT_EQ(out.g, six((w >> 5) & 63)) << w;
                ASSERT_EQ(out.r, bgr ? low : high) << w;
                ASSERT_EQ(out.fourth, 255) << w;
            }
        }
    }
}

TEST(TwentyFourBitFormats, Rgb888CopiesAndBgr888Reverses) {
    // Width 2 at three bytes per pixel uses 6 of the 8 stride bytes, so the two 0xEE bytes must
    // never reach the output.
    const Bytes source = {10, 20, 30, 40, 50, 60, 0xEE, 0xEE};  // two pixels plus row padding
    Bytes frame;
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 2, 1, 8, pf::RGB888, frame));
    EXPECT_EQ(frame, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 2, 1, 8, pf::BGR888, frame));
    EXPECT_EQ(frame, (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));
}

// ---- Layout.

TEST(FrameLayout, RowPaddingIsDroppedAndRowsStayInOrder) {
    // 2x3 XRGB8888 with a stride of 12 (4 padding bytes per row).
    Bytes source;
    for (std::uint8_t row = 0; row < 3; ++row) {
        // Each row's pixel bytes start at row * 16, so both the row order and the dropped 0xAA
        // padding show up directly in the expected output.
        for (std::uint8_t i = 0; i < 8; ++i) source.push_back(static_cast<std::uint8_t>(row * 16 + i));
        for (int pad = 0; pad < 4; ++pad) source.push_back(0xAA);
    }
    Bytes frame;
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 2, 3, 12, pf::XRGB8888, frame));
    EXPECT_EQ(frame, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 32, 33, 34, 35, 36, 37, 38, 39}));
}

TEST(FrameLayout, DestinationIsResizedToExactlyOneFrameAndReusesItsMemory) {
    const Bytes source(4 * 4 * 2, 7);
    // A vector longer than one frame is shrunk in place; the pointer check below asserts that the
    // converter keeps the existing allocation instead of replacing it.
    Bytes frame(1000, 1);  // longer than a frame: cut
    const auto* memory = frame.data();
    ASSERT_TRUE(copy_evdi_frame_to_bgra(source, 4, 2, 16, pf::XRGB8888, frame));
    EXPECT_EQ(frame.size(), 32u);
    EXPECT_EQ(frame.data(), memory);
    EXPECT_EQ(frame, Bytes(32, 7));

    Bytes empty_height(5, 9);
    // A height of 0 succeeds even with an empty source and leaves an empty destination.
    ASSERT_TRUE(copy_evdi_frame_to_bgra({}, 4, 0, 16, pf::XRGB8888, empty_height));
    EXPECT_TRUE(empty_height.empty());
}

struct InferenceCase {
    std::uint32_t stride;
    Bytes expected_first_pixel;
};

TEST(FrameLayout, AnAbsentFormatIsInferredFromTheStride) {
    // Width 2; the same leading bytes read as XRGB8888, RGB888 or RGB565 depending on the stride.
    const Bytes source = {0x1f, 0x00, 0x40, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<InferenceCase> cases = {
        {8, {0x1f, 0x00, 0x40, 0x80}},  // >= 4 * width: XRGB8888
        {6, {0x1f, 0x00, 0x40, 255}},   // >= 3 * width: RGB888
        {4, {255, 0, 0, 255}},          // >= 2 * width: RGB565 word 0x001f, blue at full
    };
    for (const auto& c : cases) {
        Bytes frame;
        // The source is cut to exactly one stride of bytes so a single row fits, and the absent
        // format asks the converter to infer bytes per pixel from stride and width.
        ASSERT_TRUE(copy_evdi_frame_to_bgra({source.data(), c.stride}, 2, 1, c.stride, std::nullopt, frame)) << c.stride;
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), c.expected_first_pixel) << c.stride;
    }
}

struct ErrorCase {
    const char* name;
    std::size_t source_size;
    std::uint32_t width, height, stride;
    std::optional<std::uint32_t> format;
    const char* message;
};

class FrameErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FrameErrors, ReportTheProblemAndLeaveTheDestinationAlone) {
    const ErrorCase& c = GetParam();
    const Bytes source(c.source_size, 0);
    // Pre-filled with three bytes of 5 to prove that a failure neither resizes nor overwrites the
    // destination.
    Bytes frame(3, 5);
    const auto result = copy_evdi_frame_to_bgra(source, c.width, c.height, c.stride, c.format, frame);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(frame, Bytes(3, 5));
}

// Stride 19 is below 2 * 10, so no bytes-per-pixel fits; 23 bytes are short of 8 * 3; stride 12 is
// below the 16 bytes of a 4-pixel XRGB8888 row; stride 6 infers RGB888, which then appears in the
// message while 5 bytes cannot hold a 6-byte row.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameErrors,
    ::testing::Values(
        ErrorCase{"stride_too_small_to_infer", 100, 10, 1, 19, std::nullopt,
                  "Cannot infer EVDI framebuffer bytes per pixel from stride 19 and width 10"},
        ErrorCase{"unsupported_format", 100, 2, 1, 8, pf::fourcc('Y', 'U', 'Y', 'V'),
                  "Unsupported EVDI framebuffer format YUYV"},
        ErrorCase{"unknown_code_is_printed_in_hex", 100, 2, 1, 8, 0x00000001u,
                  "Unsupported EVDI framebuffer format 0x00000001"},
        ErrorCase{"source_shorter_than_stride_times_height", 8 * 3 - 1, 2, 3, 8, pf::XRGB8888,
                  "Invalid EVDI framebuffer layout: 2x3, stride 8, format XRGB8888, buffer 23 bytes"},
        ErrorCase{"stride_shorter_than_a_row", 100, 4, 2, 12, pf::XRGB8888,
                  "Invalid EVDI framebuffer layout: 4x2, stride 12, format XRGB8888, buffer 100 bytes"},
        ErrorCase{"inferred_format_is_named", 5, 2, 1, 6, std::nullopt,
                  "Invalid EVDI framebuffer layout: 2x1, stride 6, format RGB888, buffer 5 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// recognise returns the code for any known format, including one these tests never convert, and
// nullopt for an unknown code, while name reports an absent format as "unknown".
TEST(PixelFormat, RecognisesOnlyKnownCodes) {
    EXPECT_EQ(pf::recognise(pf::BGR565), pf::BGR565);
    EXPECT_EQ(pf::recognise(pf::fourcc('N', 'V', '1', '2')), pf::fourcc('N', 'V', '1', '2'));
    EXPECT_EQ(pf::recognise(0x12345678u), std::nullopt);
    EXPECT_EQ(pf::name(pf::XRGB2101010), "XRGB2101010");
    EXPECT_EQ(pf::name(std::optional<std::uint32_t>()), "unknown");
}

// ---- First-frame debug image.

TEST(FirstFrameDebugImage, WritesRgbTriplesAfterThePpmHeader) {
    // The temporary folder stands in for the home folder under which the writer creates
    // .config/lumenfold/evdi-first-frame.ppm.
    testing::TempDir home;
    testing::LogCapture logs;
    // 2x1 frame: blue-ish then red-ish pixel.
    const Bytes bgra = {1, 2, 3, 4, 10, 20, 30, 40};
    write_first_frame_debug_ppm_in(home.path(), bgra, 2, 1, 2);
    const auto path = home.path() / ".config" / "lumenfold" / "evdi-first-frame.ppm";
    // A binary P6 header followed by one RGB triple per pixel: each pixel's first three bytes
    // reversed with the fourth dropped, so {1,2,3} becomes 03 02 01 and {10,20,30} becomes 1e 14
    // 0a.
    EXPECT_EQ(testing::read_file(path), std::string("P6\n2 1\n255\n") + std::string("\x03\x02\x01\x1e\x14\x0a", 6));
    // The final argument passed to the writer, 2, is echoed in the log line as the nonzero sample.
    EXPECT_TRUE(logs.contains("Wrote first converted EVDI frame to " + path.string() + " (rgb nonzero sample 2)"));

    // A second write replaces the file; a frame shorter than width x height writes what it has.
    write_first_frame_debug_ppm_in(home.path(), Bytes{9, 8, 7, 6}, 3, 3, 1);
    // The header still says 3x3, but only the one pixel supplied is written, with 9,8,7 reversed
    // to 7,8,9 and the 6 dropped.
    EXPECT_EQ(testing::read_file(path), std::string("P6\n3 3\n255\n") + std::string("\x07\x08\x09", 3));
}

TEST(FirstFrameDebugImage, AnUnusableFolderIsOnlyLogged) {
    testing::TempDir home;
    // A regular file named .config blocks creating the folder; the writer must report this with
    // exactly one log line and return normally.
    testing::write_file(home.path() / ".config", "a file where the folder should be");
    testing::LogCapture logs;
    write_first_frame_debug_ppm_in(home.path(), Bytes(16, 1), 2, 2, 4);
    EXPECT_EQ(logs.count_containing("Failed to create EVDI debug frame directory " +
                                    (home.path() / ".config" / "lumenfold").string() + ": "),
              1);
}

}  // namespace
}  // namespace lumenfold::evdi_manager
