#include "daemon/evdi_manager/edid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <set>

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
    std::array<std::uint8_t, 4> serial;
    std::array<std::uint8_t, 2> pixel_clock;
    std::array<std::uint8_t, 6> active;  // bytes 56..61
    bool portrait;
};

class GenerateCustomEdidTable : public ::testing::TestWithParam<EdidCase> {};

TEST_P(GenerateCustomEdidTable, WritesTheSessionFields) {
    const EdidCase& c = GetParam();
    const auto edid = generate_custom_edid(c.width, c.height, c.refresh);
    EXPECT_THAT(slice(edid, 12, 4), ElementsAreArray(c.serial));
    EXPECT_THAT(slice(edid, 54, 2), ElementsAreArray(c.pixel_clock));
    EXPECT_THAT(slice(edid, 56, 6), ElementsAreArray(c.active));
    if (c.portrait) {
        EXPECT_THAT(slice(edid, 21, 2), ElementsAreArray({0x13, 0x22}));
        EXPECT_THAT(slice(edid, 66, 3), ElementsAreArray({0xbe, 0x54, 0x01}));
    } else {
        EXPECT_THAT(slice(edid, 21, 2), ElementsAreArray({0x22, 0x13}));
        EXPECT_THAT(slice(edid, 66, 3), ElementsAreArray({0x54, 0xbe, 0x10}));
    }
    // Porches, sync and flags of the base timing are kept.
    EXPECT_THAT(slice(edid, 62, 4), ElementsAreArray({0x30, 0x20, 0x35, 0x00}));
    EXPECT_THAT(slice(edid, 69, 3), ElementsAreArray({0x00, 0x00, 0x19}));
    EXPECT_EQ(std::accumulate(edid.begin(), edid.end(), 0u) % 256, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, GenerateCustomEdidTable,
    ::testing::Values(
        // Above 4095 the timing holds 4095 while the serial keeps the real size.
        EdidCase{"wide_clamped", 5000, 3000, 60, {0x88, 0x13, 0xb8, 0x0b}, {0x3b, 0x38},
                 {0xff, 0x18, 0xf1, 0xb8, 0x2d, 0xb0}, false},
        EdidCase{"tall_clamped", 3000, 5000, 60, {0xb8, 0x0b, 0x88, 0x13}, {0x43, 0x3e},
                 {0xb8, 0x18, 0xb1, 0xff, 0x2d, 0xf0}, true},
        // 120 * 3240 * 1893 / 10000 = 73599 does not fit 16 bits: only 73599 - 65536 = 0x1f7f is stored.
        EdidCase{"clock_wraps_16_bits", 2960, 1848, 120, {0x90, 0x0b, 0x38, 0x07}, {0x7f, 0x1f},
                 {0x90, 0x18, 0xb1, 0x38, 0x2d, 0x70}, false},
        // 240 * 4375 * 4140 exceeds 2^32 and wraps before the division.
        EdidCase{"product_wraps_32_bits", 8000, 8000, 240, {0x40, 0x1f, 0x40, 0x1f}, {0x53, 0x14},
                 {0xff, 0x18, 0xf1, 0xff, 0x2d, 0xf0}, false},
        EdidCase{"portrait", 1080, 1920, 60, {0x38, 0x04, 0x80, 0x07}, {0xa2, 0x3e},
                 {0x38, 0x18, 0x41, 0x80, 0x2d, 0x70}, true},
        EdidCase{"square_is_landscape", 1000, 1000, 60, {0xe8, 0x03, 0xe8, 0x03}, {0x59, 0x1f},
                 {0xe8, 0x18, 0x31, 0xe8, 0x2d, 0x30}, false},
        // Width bits above 16 are ORed into the height half of the serial.
        EdidCase{"serial_width_overlaps_height", 74565, 16, 60, {0x45, 0x23, 0x11, 0x00}, {0x41, 0x06},
                 {0xff, 0x18, 0xf1, 0x10, 0x2d, 0x00}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumenfold::evdi_manager
