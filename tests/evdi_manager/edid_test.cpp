#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/edid_timing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <sstream>
#include <set>

#include "common/process/process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::evdi_manager {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& edid, std::size_t from, std::size_t count) {
    return {edid.begin() + static_cast<long>(from), edid.begin() + static_cast<long>(from + count)};
}

TEST(GenerateCustomEdid, WorkedExample1920x1080At60) {
    const auto edid = generate_custom_edid(1920, 1080, 60);
    ASSERT_EQ(edid.size(), 128u);
    EXPECT_THAT(slice(edid, 12, 4), ElementsAreArray({0x80, 0x07, 0x38, 0x04}));
    EXPECT_THAT(slice(edid, 54, 18), ElementsAreArray({0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40, 0x30, 0x20,
                                                       0x35, 0x00, 0x54, 0xbe, 0x10, 0x00, 0x00, 0x19}));
    EXPECT_EQ(edid[127], 0x1a);
    EXPECT_EQ(edid[21], 0x22);
    EXPECT_EQ(edid[22], 0x13);
}

TEST(GenerateCustomEdid, OnlyTheSessionFieldsDifferFromTheBaseBlock) {
    // Two very different sessions may differ only in the serial, size, timing and checksum bytes.
    const auto a = generate_custom_edid(1920, 1080, 60);
    const auto b = generate_custom_edid(1200, 2000, 144);
    const std::set<std::size_t> allowed = {12, 13, 14, 15, 21, 22, 54, 55, 56, 58, 59, 61, 66, 67, 68, 127};
    for (std::size_t i = 0; i < 128; ++i) {
        if (!allowed.contains(i)) {
            EXPECT_EQ(a[i], b[i]) << "offset " << i;
        }
    }
    // Text descriptors of the base panel stay intact.
    EXPECT_EQ(std::string(a.begin() + 95, a.begin() + 105), "LG Display");
    EXPECT_EQ(std::string(a.begin() + 113, a.begin() + 126), "LP156WFC-SPD1");
    EXPECT_THAT(slice(a, 0, 12), ElementsAreArray({0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x30, 0xe4, 0xe5, 0x05}));
}

struct EdidCase {
    const char* name;
    std::uint32_t width, height, refresh;
    std::uint32_t advertised;  // the rate the monitor really offers
    std::array<std::uint8_t, 4> serial;
    std::array<std::uint8_t, 2> pixel_clock;
    std::array<std::uint8_t, 10> timing;  // bytes 56..65: active, blanking, porches, sync
    bool portrait;
};

class GenerateCustomEdidTable : public ::testing::TestWithParam<EdidCase> {};

TEST_P(GenerateCustomEdidTable, WritesTheSessionFields) {
    const EdidCase& c = GetParam();
    const auto edid = generate_custom_edid(c.width, c.height, c.refresh);
    EXPECT_THAT(slice(edid, 12, 4), ElementsAreArray(c.serial));
    EXPECT_THAT(slice(edid, 54, 2), ElementsAreArray(c.pixel_clock));
    EXPECT_THAT(slice(edid, 56, 10), ElementsAreArray(c.timing));
    EXPECT_EQ(advertised_refresh_hz(c.width, c.height, c.refresh), c.advertised);
    if (c.portrait) {
        EXPECT_THAT(slice(edid, 21, 2), ElementsAreArray({0x13, 0x22}));
        EXPECT_THAT(slice(edid, 66, 3), ElementsAreArray({0xbe, 0x54, 0x01}));
    } else {
        EXPECT_THAT(slice(edid, 21, 2), ElementsAreArray({0x22, 0x13}));
        EXPECT_THAT(slice(edid, 66, 3), ElementsAreArray({0x54, 0xbe, 0x10}));
    }
    EXPECT_THAT(slice(edid, 69, 3), ElementsAreArray({0x00, 0x00, 0x19}));
    EXPECT_EQ(std::accumulate(edid.begin(), edid.end(), 0u) % 256, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, GenerateCustomEdidTable,
    ::testing::Values(
        EdidCase{"portrait", 1080, 1920, 60, 60, {0x38, 0x04, 0x80, 0x07}, {0xa2, 0x3e},
                 {0x38, 0x18, 0x41, 0x80, 0x2d, 0x70, 0x30, 0x20, 0x35, 0x00}, true},
        EdidCase{"square_is_landscape", 1000, 1000, 60, 60, {0xe8, 0x03, 0xe8, 0x03}, {0x59, 0x1f},
                 {0xe8, 0x18, 0x31, 0xe8, 0x2d, 0x30, 0x30, 0x20, 0x35, 0x00}, false},
        // 144 * 2840 * 1645 / 10000 = 67273 does not fit the 16-bit field; with reduced blanking
        // 144 * 2640 * 1614 / 10000 = 61357 does, at the full rate.
        EdidCase{"reduced_blanking", 2560, 1600, 144, 144, {0x00, 0x0a, 0x40, 0x06}, {0xad, 0xef},
                 {0x00, 0x50, 0xa0, 0x40, 0x0e, 0x60, 0x08, 0x20, 0x35, 0x00}, false},
        // Even reduced blanking needs 67925 at 120 Hz: 115 Hz is the highest whole rate that fits
        // (115 * 3040 * 1862 / 10000 = 65095).
        EdidCase{"rate_lowered", 2960, 1848, 120, 115, {0x90, 0x0b, 0x38, 0x07}, {0x47, 0xfe},
                 {0x90, 0x50, 0xb0, 0x38, 0x0e, 0x70, 0x08, 0x20, 0x35, 0x00}, false},
        // Above 4095 the timing holds 4095 while the serial keeps the real size; 4175 * 3014 at
        // reduced blanking allows 52 Hz (65433).
        EdidCase{"wide_clamped", 5000, 3000, 60, 52, {0x88, 0x13, 0xb8, 0x0b}, {0x99, 0xff},
                 {0xff, 0x50, 0xf0, 0xb8, 0x0e, 0xb0, 0x08, 0x20, 0x35, 0x00}, false},
        // Width bits above 16 are ORed into the height half of the serial.
        EdidCase{"serial_width_overlaps_height", 74565, 16, 60, 60, {0x45, 0x23, 0x11, 0x00}, {0x41, 0x06},
                 {0xff, 0x18, 0xf1, 0x10, 0x2d, 0x00, 0x30, 0x20, 0x35, 0x00}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What edid-decode reports for the first detailed timing: "DTD 1:  2960x1848  114.999081 Hz ...".
struct EdidDecodeTiming {
    std::uint32_t width = 0, height = 0;
    char times = 0;
    double hz = 0;
    std::string unit;
    std::string text;  // the whole report
    bool success = false;
};

std::optional<EdidDecodeTiming> edid_decode_first_timing(const std::vector<std::uint8_t>& edid) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "edid.bin", std::string(edid.begin(), edid.end()));
    auto decoded = process::run({.program = "edid-decode", .args = {(dir.path() / "edid.bin").string()}});
    EXPECT_TRUE(decoded.has_value()) << "edid-decode is needed (scripts/install-deps.sh): " << (decoded ? "" : decoded.error().message);
    if (!decoded) return std::nullopt;
    EdidDecodeTiming timing{.text = decoded->stdout_text(), .success = decoded->success()};
    const auto dtd = timing.text.find("DTD 1:");
    EXPECT_NE(dtd, std::string::npos) << timing.text;
    if (dtd == std::string::npos) return std::nullopt;
    std::istringstream fields(timing.text.substr(dtd + 6));
    fields >> timing.width >> timing.times >> timing.height >> timing.hz >> timing.unit;
    return timing;
}

// What a desktop reads from the EDID: edid-decode's view of the timing must be the session's
// size at the rate the session is told.
TEST(GenerateCustomEdid, EdidDecodeShowsTheSizeAndTheRateTheSessionReports) {
    testing::FakeTools tools;
    tools.use_real("edid-decode");  // installed by scripts/install-deps.sh
    struct Case {
        std::uint32_t width, height, refresh;
    };
    for (const Case c : {Case{2960, 1848, 120}, Case{1920, 1080, 60}, Case{2560, 1600, 144}, Case{1848, 2960, 120}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.refresh));
        const auto decoded = edid_decode_first_timing(generate_custom_edid(c.width, c.height, c.refresh));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(decoded->success) << decoded->text;
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->times, 'x');
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_EQ(decoded->unit, "Hz");
        const std::uint32_t reported = advertised_refresh_hz(c.width, c.height, c.refresh);
        EXPECT_LE(reported, c.refresh);
        EXPECT_NEAR(decoded->hz, reported, 0.01);
        EXPECT_EQ(decoded->text.find("Failures:"), std::string::npos) << decoded->text;
    }
}

// The timing the kernel reads back from a generated EDID is the session's size (clamped to what
// 12 bits hold) at the rate the session is told.
TEST(DecodePreferredTiming, ReadsBackEveryGeneratedSession) {
    struct Case {
        std::uint32_t width, height, refresh;
    };
    for (const Case c : {Case{1920, 1080, 60}, Case{1080, 1920, 60}, Case{2560, 1600, 144}, Case{2960, 1848, 120},
                         Case{4095, 16, 60}, Case{5000, 3000, 60}, Case{640, 480, 240}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.refresh));
        const auto timing = decode_preferred_timing(generate_custom_edid(c.width, c.height, c.refresh));
        ASSERT_TRUE(timing) << timing.error().message;
        EXPECT_EQ(timing->width, std::min(c.width, 4095u));
        EXPECT_EQ(timing->height, std::min(c.height, 4095u));
        EXPECT_EQ(timing->refresh_hz, advertised_refresh_hz(c.width, c.height, c.refresh));
    }
}

// Blocks written the way a faulty generator would: values too wide for their fields keep only
// the bits the fields hold, so the kernel sees another mode. The decoder agrees with edid-decode.
std::vector<std::uint8_t> with_timing(std::uint32_t width, std::uint32_t height, std::uint32_t hblank, std::uint32_t vblank,
                                      std::uint32_t clock_10khz) {
    auto edid = generate_custom_edid(1920, 1080, 60);
    edid[54] = static_cast<std::uint8_t>(clock_10khz);
    edid[55] = static_cast<std::uint8_t>(clock_10khz >> 8);
    edid[56] = static_cast<std::uint8_t>(width);
    edid[57] = static_cast<std::uint8_t>(hblank);
    edid[58] = static_cast<std::uint8_t>(((width >> 4) & 0xf0) | ((hblank >> 8) & 0x0f));
    edid[59] = static_cast<std::uint8_t>(height);
    edid[60] = static_cast<std::uint8_t>(vblank);
    edid[61] = static_cast<std::uint8_t>(((height >> 4) & 0xf0) | ((vblank >> 8) & 0x0f));
    edid[127] = 0;
    edid[127] = static_cast<std::uint8_t>((256 - std::accumulate(edid.begin(), edid.end(), 0u) % 256) % 256);
    return edid;
}

TEST(DecodePreferredTiming, FieldsTooNarrowForTheValueShowAnotherMode) {
    testing::FakeTools tools;
    tools.use_real("edid-decode");  // installed by scripts/install-deps.sh
    struct Case {
        const char* name;
        std::vector<std::uint8_t> edid;
        std::uint32_t width, height, refresh;
    };
    const Case cases[] = {
        // 5000 = 0x1388 in a 12-bit field reads as 0x388 = 904.
        {"width_above_12_bits", with_timing(5000, 1080, 280, 45, 14850), 904, 1080, 111},
        {"height_above_12_bits", with_timing(1920, 4500, 280, 45, 14850), 1920, 404, 150},
        // 3840x2160 at 120 Hz wants 1166.40 MHz; the 16-bit field keeps 1166.40 - 655.36 = 511.04.
        {"pixel_clock_above_655_35_mhz", with_timing(3840, 2160, 280, 45, 116640 & 0xffff), 3840, 2160, 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timing = decode_preferred_timing(c.edid);
        ASSERT_TRUE(timing) << timing.error().message;
        EXPECT_EQ(timing->width, c.width);
        EXPECT_EQ(timing->height, c.height);
        EXPECT_EQ(timing->refresh_hz, c.refresh);

        const auto decoded = edid_decode_first_timing(c.edid);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, timing->width);
        EXPECT_EQ(decoded->height, timing->height);
        EXPECT_NEAR(decoded->hz, timing->refresh_hz, 0.5);
    }
}

TEST(DecodePreferredTiming, RefusesBlocksTheKernelWouldNotRead) {
    const auto good = generate_custom_edid(1920, 1080, 60);
    auto bad_checksum = good;
    bad_checksum[127] ^= 1;
    auto bad_header = good;
    bad_header[0] = 0xff;
    auto no_timing = with_timing(1920, 1080, 280, 45, 0);
    const std::vector<std::uint8_t> short_block(good.begin(), good.begin() + 100);
    EXPECT_EQ(decode_preferred_timing(bad_checksum).error().message, "EDID checksum mismatch");
    EXPECT_EQ(decode_preferred_timing(bad_header).error().message, "EDID header missing");
    EXPECT_EQ(decode_preferred_timing(no_timing).error().message, "EDID has no detailed timing");
    EXPECT_EQ(decode_preferred_timing(short_block).error().message, "EDID block too short: 100 bytes");
}

}  // namespace
}  // namespace lumenfold::evdi_manager
