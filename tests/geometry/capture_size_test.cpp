/*
 * Checks how quantize_capture_size_for_scale rounds each side down to a multiple of a quantum. The
 * cases fit a quantum of lcm(8, numerator of the scale's fraction): 3/2 gives 24, so 1366 becomes
 * 1344. A side shorter than its quantum uses multiples of 8, and a side under 8 becomes 8.
 */
#include "common/geometry/capture_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenfold::geometry {
namespace {

TEST(CaptureSize, QuantumFollowsTheScaleFraction) {
    struct Case {
        std::uint32_t width, height;
        float scale;
        DisplaySize expected;
    };
    const std::vector<Case> cases = {
        {1920, 1200, 1.5f, {1920, 1200}},   // q = 24
        {1366, 768, 1.5f, {1344, 768}},
        {1366, 768, 1.0f, {1360, 768}},     // q = 8
        {2560, 1600, 2.0f, {2560, 1600}},
        {1000, 1000, 1.25f, {1000, 1000}},  // q = 40 (5/4)
        {1010, 1030, 1.25f, {1000, 1000}},
        {30, 20, 1.25f, {24, 16}},          // below the quantum: multiples of 8
        {5, 3, 1.5f, {8, 8}},
        {2000, 1333, 1.75f, {1960, 1288}},  // 7/4: q = 56
        {2000, 1000, 1.1f, {1936, 968}},    // 11/10: q = 88
        {3000, 3000, 1.3333334f, {3000, 3000}},  // 4/3: q = 8
    };
    for (const auto& c : cases)
        EXPECT_EQ(quantize_capture_size_for_scale(c.width, c.height, c.scale), c.expected)
            << c.width << "x" << c.height << " at " << c.scale;
}

// Zero, negative, NaN and infinite scales all use quantum 8: 1366x770 becomes 1360x768, and 7x0
// becomes 8x8.
TEST(CaptureSize, ScalesThatAreNotPositiveNumbersUseEight) {
    for (float scale : {0.0f, -1.5f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(quantize_capture_size_for_scale(1366, 770, scale), (DisplaySize{1360, 768})) << scale;
        EXPECT_EQ(quantize_capture_size_for_scale(7, 0, scale), (DisplaySize{8, 8})) << scale;
    }
}

// The height 1085 is below the 3e9 quantum, so it falls back to multiples of 8: 1080.
TEST(CaptureSize, HugeScalesSaturate) {
    // 3e9 is its own fraction and divisible by 8, so it is the quantum.
    EXPECT_EQ(quantize_capture_size_for_scale(4294967295u, 1085, 3.0e9f), (DisplaySize{3000000000u, 1080}));
}

}  // namespace
}  // namespace lumenfold::geometry
