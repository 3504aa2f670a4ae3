/*
 * Builds a 128-byte EDID block for the virtual monitor by copying a fixed base block and
 * overwriting the serial, the screen size, the first detailed timing descriptor and the checksum.
 * edid_timing chooses the timing. It clamps each side, tries the usual blanking, falls back to
 * reduced blanking when the 16-bit pixel clock field would overflow, and as a last step lowers the
 * refresh rate until the clock fits. advertised_refresh_hz exposes that final rate so callers can
 * match what the monitor claims.
 */
#include "daemon/evdi_manager/edid.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "common/geometry/frame_size.h"

namespace lumenfold::evdi_manager {
namespace {

// A real 15.6" laptop panel (LGD 0x05E5, "LP156WFC-SPD1", 1920x1080): desktops accept it as an
// ordinary DisplayPort monitor. Only the fields written below change per session.
constexpr std::array<std::uint8_t, kEdidSize> kBaseEdid = {
    0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x30, 0xe4, 0xe5, 0x05, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x1c, 0x01, 0x04, 0xa5, 0x22, 0x13, 0x78, 0x02, 0x38, 0xd5, 0x97, 0x5e, 0x59, 0x8e, 0x27,  //
    0x1c, 0x50, 0x54, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  //
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x24, 0x36, 0x80, 0xa0, 0x70, 0x38, 0x1f, 0x40, 0x30, 0x20,  //
    0x35, 0x00, 0x58, 0xc2, 0x10, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0x00, 0x4c,  //
    0x47, 0x20, 0x44, 0x69, 0x73, 0x70, 0x6c, 0x61, 0x79, 0x0a, 0x20, 0x20, 0x00, 0x00, 0x00, 0xfe,  //
    0x00, 0x4c, 0x50, 0x31, 0x35, 0x36, 0x57, 0x46, 0x43, 0x2d, 0x53, 0x50, 0x44, 0x31, 0x00, 0x3e,  //
};

// Blanking of the detailed timing (front porch + sync + back porch). The usual one is the base
// block's: horizontal 48 + 32 + 200, vertical 3 + 5 + 37.
constexpr std::uint32_t kHorizontalFrontPorch = 48, kHorizontalSync = 32, kHorizontalBlanking = 280;
constexpr std::uint32_t kVerticalFrontPorch = 3, kVerticalSync = 5, kVerticalBlanking = 45;
// Reduced blanking (the CVT reduced-blanking shape): horizontal 8 + 32 + 40, vertical 3 + 5 + 6.
constexpr std::uint32_t kReducedHorizontalFrontPorch = 8, kReducedHorizontalBlanking = 80;
constexpr std::uint32_t kReducedVerticalBlanking = 14;
// The 16-bit pixel clock field in units of 10 kHz.
constexpr std::uint64_t kMaxPixelClock10khz = 0xffff;

std::uint64_t clock_10khz(std::uint64_t refresh_hz, std::uint64_t total_width, std::uint64_t total_height) {
    // Integer division truncates: 1920x1080 at 60 Hz gives 2200 * 1125 * 60 / 10000 = 14850, that
    // is 148.5 MHz.
    return refresh_hz * total_width * total_height / 10000;
}

// Byte offsets inside the block.
constexpr std::size_t kSerial = 12;
constexpr std::size_t kScreenWidthCm = 21;
constexpr std::size_t kScreenHeightCm = 22;
constexpr std::size_t kTiming = 54;  // first detailed timing descriptor
constexpr std::size_t kChecksum = 127;

}  // namespace

EdidTiming edid_timing(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
    // Each side is capped at kMaxAdvertisedSide; the requested refresh rate stands unless the last
    // step below lowers it.
    EdidTiming timing{.width = std::min(width, geometry::kMaxAdvertisedSide),
                      .height = std::min(height, geometry::kMaxAdvertisedSide),
                      .horizontal_front_porch = kHorizontalFrontPorch,
                      .horizontal_sync = kHorizontalSync,
                      .horizontal_blanking = kHorizontalBlanking,
                      .vertical_front_porch = kVerticalFrontPorch,
                      .vertical_sync = kVerticalSync,
                      .vertical_blanking = kVerticalBlanking,
                      .refresh_hz = refresh_hz};
    // Reads `timing` at each call, so it sees the blanking and rate as changed below.
    const auto fits = [&] {
        return clock_10khz(timing.refresh_hz, timing.width + timing.horizontal_blanking, timing.height + timing.vertical_blanking) <=
               kMaxPixelClock10khz;
    };
    // For 2560x1440 at 165 Hz (sides unclamped): the usual blanking gives 2840 * 1485 * 165 /
    // 10000 = 69587, too large; reduced blanking gives 2640 * 1454 * 165 / 10000 = 63336, which
    // fits.
    if (!fits()) {
        timing.horizontal_front_porch = kReducedHorizontalFrontPorch;
        timing.horizontal_blanking = kReducedHorizontalBlanking;
        timing.vertical_blanking = kReducedVerticalBlanking;
    }
    if (!fits()) {
        const std::uint64_t total = std::uint64_t{timing.width + timing.horizontal_blanking} * (timing.height + timing.vertical_blanking);
        // Picks the largest whole rate that fits: 3840x2160 with reduced blanking totals 3920 *
        // 2174 = 8,522,080, and 655,350,000 / 8,522,080 = 76 Hz. The floor of 1 keeps the rate
        // non-zero for a very large total.
        timing.refresh_hz = static_cast<std::uint32_t>(std::max<std::uint64_t>(kMaxPixelClock10khz * 10000 / total, 1));
    }
    // Recomputed from the final blanking and rate, so the clock written matches the rate
    // advertised.
    timing.pixel_clock_10khz = static_cast<std::uint32_t>(
        clock_10khz(timing.refresh_hz, timing.width + timing.horizontal_blanking, timing.height + timing.vertical_blanking));
    return timing;
}

std::uint32_t advertised_refresh_hz(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
    // Runs the whole timing choice and keeps only the rate.
    return edid_timing(width, height, refresh_hz).refresh_hz;
}

std::vector<std::uint8_t> generate_custom_edid(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
    std::vector<std::uint8_t> edid(kBaseEdid.begin(), kBaseEdid.end());
    // A square size counts as landscape.
    const bool portrait = height > width;
    const EdidTiming timing = edid_timing(width, height, refresh_hz);
    const std::uint32_t w = timing.width;
    const std::uint32_t h = timing.height;
    const std::uint32_t hb = timing.horizontal_blanking;
    const std::uint32_t vb = timing.vertical_blanking;

    // Unclamped on purpose: the serial tells sessions of different sizes apart.
    const std::uint32_t serial = (height << 16) | width;
    // Little-endian: 1920x1080 gives serial 0x04380780, stored as 0x80, 0x07, 0x38, 0x04.
    for (std::size_t i = 0; i < 4; ++i) edid[kSerial + i] = static_cast<std::uint8_t>(serial >> (8 * i));

    // Swapped in portrait, matching the image size in millimetres below.
    edid[kScreenWidthCm] = portrait ? 19 : 34;
    edid[kScreenHeightCm] = portrait ? 34 : 19;

    // Low byte, then high byte: 14850 = 0x3a02 is written as 0x02, 0x3a.
    edid[kTiming + 0] = static_cast<std::uint8_t>(timing.pixel_clock_10khz);
    edid[kTiming + 1] = static_cast<std::uint8_t>(timing.pixel_clock_10khz >> 8);
    edid[kTiming + 2] = static_cast<std::uint8_t>(w & 0xff);
    edid[kTiming + 3] = static_cast<std::uint8_t>(hb & 0xff);
    // Bits 8 to 11 of the width go in the high nibble and bits 8 to 11 of the blanking in the low
    // nibble. For 1920 = 0x780 and blanking 280 = 0x118, the bytes are 0x80, 0x18, 0x71. Width
    // bits above 11 are not written.
    edid[kTiming + 4] = static_cast<std::uint8_t>(((w >> 4) & 0xf0) + (hb >> 8));
    edid[kTiming + 5] = static_cast<std::uint8_t>(h & 0xff);
    edid[kTiming + 6] = static_cast<std::uint8_t>(vb & 0xff);
    // Same layout for the vertical values: 1080 = 0x438 and blanking 45 = 0x2d give 0x38, 0x2d,
    // 0x40.
    edid[kTiming + 7] = static_cast<std::uint8_t>(((h >> 4) & 0xf0) + (vb >> 8));
    edid[kTiming + 8] = static_cast<std::uint8_t>(timing.horizontal_front_porch);
    edid[kTiming + 9] = static_cast<std::uint8_t>(timing.horizontal_sync);
    // The front porch takes the high nibble and the sync the low one; 3 and 5 give 0x35.
    edid[kTiming + 10] = static_cast<std::uint8_t>((timing.vertical_front_porch << 4) | timing.vertical_sync);
    edid[kTiming + 11] = 0;  // every porch and sync above fits its low bits
    // Image size in mm: 340 x 190 in landscape, 190 x 340 in portrait (low bytes, then high nibbles).
    edid[kTiming + 12] = portrait ? 0xbe : 0x54;
    edid[kTiming + 13] = portrait ? 0x54 : 0xbe;
    edid[kTiming + 14] = portrait ? 0x01 : 0x10;

    // Sums bytes 0 to 126; the checksum byte itself is left out.
    const unsigned sum = std::accumulate(edid.begin(), edid.begin() + kChecksum, 0u);
    // Makes the whole block sum to a multiple of 256: a remainder of 0x3a gives 0xc6. The outer %
    // 256 turns a remainder of 0 into 0 instead of 256.
    edid[kChecksum] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return edid;
}

}  // namespace lumenfold::evdi_manager
