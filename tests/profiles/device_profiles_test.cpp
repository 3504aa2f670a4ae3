/*
 * Tests the display-profile rules: the automatic profile derived from a client's reported limits,
 * the recommendation built from a remembered device, and whether a device uses the automatic
 * profile. Cases are tables compared against DisplayProfile values of width, height, fps and
 * scale. Each failure prints the inputs that led to it.
 */
#include "common/profiles/device_profiles.h"

#include <gtest/gtest.h>

namespace lumenfold::profiles {
namespace {

using config::DeviceSetting;

TEST(AutoProfile, FromReportedCapabilities) {
    struct Case {
        std::uint32_t max_width, max_height, max_fps;
        bool congested;
        DisplayProfile expected;
    };
    // The rows show sizes rounded down to a multiple of 8, so 1366 becomes 1360. Congestion takes
    // 0.75 of each side and caps fps at 30: 2340x1080 gives 1755x810, which aligns to 1752x808.
    // Frame rates above 240 are capped. Zero limits give 1920x1080 at 240, and portrait sizes keep
    // their orientation.
    const std::vector<Case> cases = {
        {2560, 1600, 120, false, {2560, 1600, 120, 1.0f}},
        {0, 0, 0, false, {1920, 1080, 240, 1.0f}},
        {1366, 768, 60, false, {1360, 768, 60, 1.0f}},
        {2560, 1600, 120, true, {1920, 1200, 30, 1.0f}},
        {1600, 2560, 60, false, {1600, 2560, 60, 1.0f}},  // portrait
        {2000, 1200, 300, false, {2000, 1200, 240, 1.0f}},
        {2000, 1200, 240, false, {2000, 1200, 240, 1.0f}},
        {2000, 1200, 239, false, {2000, 1200, 239, 1.0f}},
        {1, 1, 1, false, {1, 1, 1, 1.0f}},                // never above the capability
        {2340, 1080, 90, true, {1752, 808, 30, 1.0f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_auto_profile_for_capabilities(c.max_width, c.max_height, c.max_fps, c.congested), c.expected)
            << c.max_width << "x" << c.max_height << "@" << c.max_fps << (c.congested ? " congested" : "");
}

TEST(Recommendation, CongestedProfileStartsFromTheRememberedSize) {
    // The remembered 2960x1848 with a quality warning gives 0.75 of each side, 2220x1386. Aligned
    // down to multiples of 8, that becomes 2216x1384 at 30.
    DeviceSetting device{.model = "SM-X910", .ip = "10.0.0.4", .width = 2960, .height = 1848};
    device.max_width = 2960;
    device.max_height = 1848;
    device.max_fps = 120;
    device.quality_warning = true;
    EXPECT_EQ(get_recommendation(device), (DisplayProfile{2216, 1384, 30, 1.0f}));

    // The reduced size never exceeds the capability, aligned.
    device.width = 4000;
    // The remembered size, 0.75 of which is 3000x1875, is capped to the 1366x768 limit. Alignment
    // then takes the width to 1360.
    device.height = 2500;
    device.max_width = 1366;
    device.max_height = 768;
    const auto capped = get_recommendation(device);
    EXPECT_EQ(capped.width, 1360u);
    EXPECT_EQ(capped.height, 768u);

    // Without the warning the full 120 fps of the capability is kept.
    device.quality_warning = false;
    EXPECT_EQ(get_recommendation(device), (DisplayProfile{1360, 768, 120, 1.0f}));
}

// Builds a device with a remembered size, 120 fps and the given preference. nullopt leaves the
// choice to the fit rule.
DeviceSetting remembered(std::uint32_t width, std::uint32_t height, std::optional<bool> preference) {
    DeviceSetting device{.model = "Tab S9", .ip = "192.168.1.20", .width = width, .height = height};
    device.fps = 120;
    device.auto_display_profile = preference;
    return device;
}

// A stored true or false is returned whatever the remembered or reported size.
TEST(AutoDisplayPreference, ExplicitChoiceAlwaysWins) {
    EXPECT_FALSE(device_uses_auto_display_profile(remembered(2560, 1600, false), 800, 1280));
    EXPECT_FALSE(device_uses_auto_display_profile(remembered(0, 0, false), 2560, 1600));
    EXPECT_TRUE(device_uses_auto_display_profile(remembered(2560, 1600, true), 2560, 1600));
}

TEST(AutoDisplayPreference, NullIsDecidedByTheFitRule) {
    struct Case {
        const char* name;
        DeviceSetting device;
        std::uint32_t client_width, client_height;
        bool expected;
    };
    auto scaled = remembered(2560, 1600, std::nullopt);
    scaled.display_scale = 0.9f;
    auto no_fps = remembered(2560, 1600, std::nullopt);
    no_fps.fps = 0;
    auto congested_small = remembered(1920, 1200, std::nullopt);
    congested_small.quality_warning = true;
    // Each row gives the flag returned for an unset preference against a client size of 2560x1600.
    // A rotated size with the same aspect counts like an equal one. A client that reports 0x0
    // yields true.
    const std::vector<Case> cases = {
        {"equal to the automatic size", remembered(2560, 1600, std::nullopt), 2560, 1600, false},
        {"8 pixels narrower", remembered(2552, 1600, std::nullopt), 2560, 1600, true},
        {"24 pixels narrower", remembered(2536, 1600, std::nullopt), 2560, 1600, false},
        {"12 pixels narrower, height aligned", remembered(2548, 1600, std::nullopt), 2560, 1600, true},
        {"5 pixels off both ways, not aligned", remembered(2555, 1597, std::nullopt), 2560, 1600, false},
        {"scale below 0.95", scaled, 2560, 1600, true},
        {"no frame rate", no_fps, 2560, 1600, true},
        {"no size", remembered(0, 1600, std::nullopt), 2560, 1600, true},
        {"other aspect", remembered(2560, 1440, std::nullopt), 2560, 1600, true},
        {"other orientation, same aspect", remembered(1600, 2560, std::nullopt), 2560, 1600, false},
        {"much smaller than the client", remembered(1920, 1200, std::nullopt), 2560, 1600, true},
        {"smaller but congested", congested_small, 2560, 1600, false},
        {"client reports nothing", remembered(1920, 1080, std::nullopt), 0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_uses_auto_display_profile(c.device, c.client_width, c.client_height), c.expected) << c.name;
}

}  // namespace
}  // namespace lumenfold::profiles
