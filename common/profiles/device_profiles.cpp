/*
 * Picks display profiles (size, frame rate, scale) from a device's limits and decides whether a
 * device uses the automatic profile. fit keeps a reference aspect ratio while aligning sides to 8.
 * get_recommendation uses it for a reduced 30 fps profile under quality_warning and a full-size
 * one otherwise. device_uses_auto_display_profile compares a stored setting with that full-size
 * result.
 */
#include "common/profiles/device_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lumenfold::profiles {
namespace {

constexpr double kMaxU32 = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// Rounds down to a multiple of 8 with 8 as the floor, so 810 gives 808 and both 5 and 0 give 8.
std::uint32_t align8(std::uint32_t value) { return value <= 8 ? 8 : value - value % 8; }

// Truncates towards zero; negative and not-a-number give 0, too large gives the maximum.
std::uint32_t to_uint(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= kMaxU32) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// The larger of the two aligned candidates that keep the reference aspect ratio W:H.
Size fit(std::uint32_t reference_width, std::uint32_t reference_height, std::uint32_t first_width,
         std::uint32_t first_height) {
    const double ratio = static_cast<double>(reference_width) / static_cast<double>(reference_height);
    // There are two candidates: the aligned first height with the width the ratio gives it, and
    // the aligned first width with its matching height. For 1920x1080 with first 1440x810, h1 is
    // 808 and w2 is 1432, while w1 is 1440 and h2 is 808. 1440x808 has the larger area and wins.
    std::uint32_t h1 = align8(std::min(first_height, reference_height));
    const double width_from_height = std::round(static_cast<double>(h1) * ratio);
    std::uint32_t w1 = align8(std::min(first_width, reference_width));
    const double height_from_width = std::round(static_cast<double>(w1) / ratio);
    std::uint32_t h2 = align8(to_uint(std::min<double>(reference_height, std::max(1.0, height_from_width))));
    std::uint32_t w2 = align8(to_uint(std::min<double>(reference_width, std::max(1.0, width_from_height))));
    // align8 can raise a side below 8 up to 8, so each side is clamped back to the reference.
    w1 = std::min(w1, reference_width);
    w2 = std::min(w2, reference_width);
    h1 = std::min(h1, reference_height);
    h2 = std::min(h2, reference_height);
    const auto area = [](std::uint32_t w, std::uint32_t h) { return static_cast<std::uint64_t>(w) * h; };
    if (area(w2, h1) > area(w1, h2)) return {w2, h1};
    return {w1, h2};
}

Size full_profile_size(std::uint32_t max_width, std::uint32_t max_height) {
    // A zero limit is read as 1920 or 1080. For 1366x768 the candidates are 1360x768 and 1360x760,
    // so the result is 1360x768.
    const std::uint32_t width = max_width == 0 ? 1920 : max_width;
    const std::uint32_t height = max_height == 0 ? 1080 : max_height;
    return fit(width, height, width, height);
}

// The shorter side over the longer, a 0 counting as 1.
double aspect(std::uint32_t width, std::uint32_t height) {
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    return std::min(w, h) / std::max(w, h);
}

}  // namespace

DisplayProfile get_recommendation(const config::DeviceSetting& device) {
    const std::uint32_t max_width = device.max_width == 0 ? 1920 : device.max_width;
    const std::uint32_t max_height = device.max_height == 0 ? 1080 : device.max_height;
    // Under quality_warning the target is 75% of the device size at 30 fps, then capped at the
    // aligned limits, so 1920x1080 becomes 1440x808.
    if (device.quality_warning) {
        const std::uint32_t width = std::max<std::uint32_t>(device.width, 1);
        const std::uint32_t height = std::max<std::uint32_t>(device.height, 1);
        const std::uint32_t first_width = to_uint(std::max(std::round(0.75 * width), 1.0));
        const std::uint32_t first_height = to_uint(std::max(std::round(0.75 * height), 1.0));
        const Size size = fit(width, height, first_width, first_height);
        return {std::min(size.width, align8(max_width)), std::min(size.height, align8(max_height)), 30, 1.0f};
    }
    const Size size = full_profile_size(max_width, max_height);
    const std::uint32_t fps = device.max_fps >= 1 && device.max_fps <= 239 ? device.max_fps : 240;
    return {size.width, size.height, fps, 1.0f};
}

DisplayProfile get_auto_profile_for_capabilities(std::uint32_t max_width, std::uint32_t max_height,
                                                 std::uint32_t max_fps, bool congested) {
    config::DeviceSetting device;
    device.width = std::max<std::uint32_t>(max_width, 1);
    device.height = std::max<std::uint32_t>(max_height, 1);
    device.fps = std::min<std::uint32_t>(std::max<std::uint32_t>(max_fps, 1), 240);
    device.display_scale = 1.0f;
    device.max_width = max_width;
    device.max_height = max_height;
    device.max_fps = max_fps;
    device.quality_warning = congested;
    return get_recommendation(device);
}

bool device_uses_auto_display_profile(const config::DeviceSetting& device, std::uint32_t client_width,
                                      std::uint32_t client_height) {
    // An explicit choice wins. Otherwise any of the following tests returning true selects the
    // automatic profile.
    if (device.auto_display_profile.has_value()) return *device.auto_display_profile;
    if (device.width == 0 || device.height == 0 || device.fps == 0) return true;
    if (std::fabs(aspect(device.width, device.height) - aspect(client_width, client_height)) > 0.02) return true;
    // 128 bits: the products of two 32-bit sizes times 100 can exceed 64 bits.
    __extension__ using Wide = unsigned __int128;
    const Wide client_area = Wide{std::max<std::uint32_t>(client_width, 1)} * std::max<std::uint32_t>(client_height, 1);
    // Without quality_warning, a device area under 75% of the client's counts as too small.
    // 1600x900 against 1920x1080 compares 144,000,000 with 155,520,000, so the result is true.
    if (!device.quality_warning && Wide{device.width} * device.height * 100 < 75 * client_area) return true;
    if (device.display_scale < 0.95f) return true;
    const Size automatic = full_profile_size(client_width, client_height);
    const auto difference = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
    const std::uint32_t dw = difference(automatic.width, device.width);
    const std::uint32_t dh = difference(automatic.height, device.height);
    // A size equal to the full automatic profile, or more than 16 pixels off it on either side,
    // keeps the device setting.
    if (dw == 0 && dh == 0) return false;
    if (dw > 16 || dh > 16) return false;
    // This is the case within 16 pixels but not equal. For automatic 1920x1080 and a device of
    // 1920x1072, 1920 is a multiple of 8, so the result is true.
    return device.width % 8 == 0 || device.height % 8 == 0;
}

}  // namespace lumenfold::profiles
