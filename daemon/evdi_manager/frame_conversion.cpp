/*
 * Converts an EVDI framebuffer in any supported DRM format into tightly packed BGRA. check_layout
 * resolves the format, inferring it from the stride when it is unknown. It also checks every size
 * product for overflow and that the source holds stride × height bytes. convert_rows then walks
 * the rows and convert_row hands each one to a per-format converter. The two public overloads
 * differ only in the destination: a vector resized to fit, or a caller's span that must already be
 * large enough.
 */
#include "daemon/evdi_manager/frame_conversion.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "daemon/evdi_manager/pixel_format.h"

namespace lumenfold::evdi_manager {
namespace {

namespace pf = pixel_format;

// Assembled byte by byte, so the result does not depend on host endianness or source alignment.
std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Channel scaling tables, built from the exact rounding formulas so lookups match them bit for bit.
template <std::size_t Bits>
constexpr auto make_scale_table() {
    constexpr unsigned max = (1u << Bits) - 1;
    std::array<std::uint8_t, max + 1> table{};
    // For 5 bits (max 31), v = 16 gives (4080 + 15) / 31 = 132; the ends map exactly, 0 to 0 and
    // 31 to 255.
    for (unsigned v = 0; v <= max; ++v) table[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    return table;
}
// (v*255+15)/31, (g*255+31)/63 and (v*255+511)/1023: the rounding term is max/2 in each case.
constexpr auto kScale5 = make_scale_table<5>();
constexpr auto kScale6 = make_scale_table<6>();
constexpr auto kScale10 = make_scale_table<10>();

// Where blue, green, red and the fourth byte sit inside a 4-byte source pixel.
struct ByteOrder {
    int blue, green, red, fourth;
};

void convert_row_8bit(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, ByteOrder order) {
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        // Each field holds the source index for one destination byte: XBGR8888 stores R, G, B, X
        // in memory, so {2, 1, 0, 3} takes blue from byte 2.
        dst[0] = src[order.blue];
        dst[1] = src[order.green];
        dst[2] = src[order.red];
        dst[3] = src[order.fourth];
    }
}

// Bit positions of the blue, green and red fields inside a little-endian 32-bit word.
struct FieldShifts {
    int blue, green, red;
};

void convert_row_10bit(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, FieldShifts shifts) {
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        const std::uint32_t word = load_le32(src);
        // Each 10-bit field is scaled to 8 bits by table lookup (1023 becomes 255, 512 becomes
        // 128); the 2-bit alpha or padding field is ignored and the fourth byte is set to opaque
        // 255.
        dst[0] = kScale10[(word >> shifts.blue) & 0x3ff];
        dst[1] = kScale10[(word >> shifts.green) & 0x3ff];
        dst[2] = kScale10[(word >> shifts.red) & 0x3ff];
        dst[3] = 255;
    }
}

void convert_row_24bit(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, bool reversed) {
    for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
        // DRM's RGB888 is little-endian, so its bytes already run blue, green, red and are copied
        // in order; BGR888 runs red, green, blue and is swapped.
        dst[0] = reversed ? src[2] : src[0];
        dst[1] = src[1];
        dst[2] = reversed ? src[0] : src[2];
        dst[3] = 255;
    }
}

// RGB565: blue in bits 0-4, red in 11-15; BGR565 swaps the two.
void convert_row_16bit(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, bool swapped) {
    for (std::uint32_t x = 0; x < width; ++x, src += 2, dst += 4) {
        // Read as a little-endian 16-bit word, with green in the 6 middle bits; for RGB565, 0xF800
        // gives high = 255 and low = 0, which is pure red.
        const unsigned word = static_cast<unsigned>(src[0]) | (static_cast<unsigned>(src[1]) << 8);
        const std::uint8_t low = kScale5[word & 0x1f];
        const std::uint8_t high = kScale5[word >> 11];
        dst[0] = swapped ? high : low;
        dst[1] = kScale6[(word >> 5) & 0x3f];
        dst[2] = swapped ? low : high;
        dst[3] = 255;
    }
}

std::optional<std::size_t> bytes_per_pixel(std::uint32_t format) {
    switch (format) {
        case pf::XRGB2101010: case pf::ARGB2101010: case pf::XBGR2101010: case pf::ABGR2101010:
        case pf::RGBX1010102: case pf::RGBA1010102: case pf::BGRX1010102: case pf::BGRA1010102:
        case pf::XRGB8888: case pf::ARGB8888: case pf::XBGR8888: case pf::ABGR8888:
        case pf::RGBX8888: case pf::RGBA8888: case pf::BGRX8888: case pf::BGRA8888:
            return 4;
        case pf::RGB888: case pf::BGR888:
            return 3;
        case pf::RGB565: case pf::BGR565:
            return 2;
        default:
            return std::nullopt;
    }
}

void convert_row(std::uint32_t format, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    switch (format) {
        // These formats already lie in memory as blue, green, red, fourth, which is exactly the
        // output layout, so the row is copied whole.
        case pf::XRGB8888: case pf::ARGB8888: std::memcpy(dst, src, std::size_t{width} * 4); break;
        case pf::XBGR8888: case pf::ABGR8888: convert_row_8bit(src, dst, width, {2, 1, 0, 3}); break;
        case pf::RGBX8888: case pf::RGBA8888: convert_row_8bit(src, dst, width, {1, 2, 3, 0}); break;
        case pf::BGRX8888: case pf::BGRA8888: convert_row_8bit(src, dst, width, {3, 2, 1, 0}); break;
        // XRGB2101010 has blue in bits 0-9, green in 10-19 and red in 20-29; the 1010102 formats
        // put their 2-bit field lowest, so every shift moves up by 2.
        case pf::XRGB2101010: case pf::ARGB2101010: convert_row_10bit(src, dst, width, {0, 10, 20}); break;
        case pf::XBGR2101010: case pf::ABGR2101010: convert_row_10bit(src, dst, width, {20, 10, 0}); break;
        case pf::RGBX1010102: case pf::RGBA1010102: convert_row_10bit(src, dst, width, {2, 12, 22}); break;
        case pf::BGRX1010102: case pf::BGRA1010102: convert_row_10bit(src, dst, width, {22, 12, 2}); break;
        case pf::RGB888: convert_row_24bit(src, dst, width, false); break;
        case pf::BGR888: convert_row_24bit(src, dst, width, true); break;
        case pf::RGB565: convert_row_16bit(src, dst, width, false); break;
        case pf::BGR565: convert_row_16bit(src, dst, width, true); break;
        default: break;  // unreachable: bytes_per_pixel() rejected it
    }
}

// __builtin_mul_overflow returns true on overflow, so multiply returns true only when the product
// fits in out.
bool multiply(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The checked layout of one conversion.
struct Layout {
    std::uint32_t format;
    std::size_t destination_row;
    std::size_t destination_size;
};

Result<Layout> check_layout(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                            std::optional<std::uint32_t> format) {
    std::uint32_t resolved = 0;
    if (format) {
        resolved = *format;
    } else if (std::uint64_t{stride} >= std::uint64_t{width} * 4) {
        resolved = pf::XRGB8888;
    } else if (std::uint64_t{stride} >= std::uint64_t{width} * 3) {
        resolved = pf::RGB888;
    } else if (std::uint64_t{stride} >= std::uint64_t{width} * 2) {
        resolved = pf::RGB565;
    } else {
        return fail(fmt::format("Cannot infer EVDI framebuffer bytes per pixel from stride {} and width {}", stride, width));
    }
    const auto bpp = bytes_per_pixel(resolved);
    if (!bpp) return fail(fmt::format("Unsupported EVDI framebuffer format {}", pf::name(resolved)));

    std::size_t source_row = 0, destination_row = 0, destination_size = 0, source_size = 0;
    if (!multiply(width, *bpp, source_row)) return fail("EVDI framebuffer row size overflow");
    if (!multiply(width, 4, destination_row)) return fail("EVDI destination row size overflow");
    if (!multiply(destination_row, height, destination_size)) return fail("EVDI framebuffer size overflow");
    if (!multiply(stride, height, source_size)) return fail("EVDI source framebuffer size overflow");
    // The source must cover stride × height bytes, including the padding of the last row. The
    // stride must also be at least one packed source row, so that no row reads into the next.
    if (source.size() < source_size || stride < source_row) {
        return fail(fmt::format("Invalid EVDI framebuffer layout: {}x{}, stride {}, format {}, buffer {} bytes", width,
                                height, stride, pf::name(resolved), source.size()));
    }
    return Layout{resolved, destination_row, destination_size};
}

void convert_rows(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                  const Layout& layout, std::uint8_t* destination) {
    for (std::uint32_t row = 0; row < height; ++row)
        convert_row(layout.format, source.data() + std::size_t{row} * stride, destination + row * layout.destination_row, width);
}

}  // namespace

Result<void> copy_evdi_frame_to_bgra(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t stride, std::optional<std::uint32_t> format,
                                     std::vector<std::uint8_t>& destination) {
    const auto layout = check_layout(source, width, height, stride, format);
    if (!layout) return std::unexpected(layout.error());
    // resize keeps the existing capacity, so the vector reallocates only when a larger frame
    // arrives.
    destination.resize(layout->destination_size);
    convert_rows(source, width, height, stride, *layout, destination.data());
    return {};
}

Result<void> copy_evdi_frame_to_bgra(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t stride, std::optional<std::uint32_t> format,
                                     std::span<std::uint8_t> destination) {
    const auto layout = check_layout(source, width, height, stride, format);
    if (!layout) return std::unexpected(layout.error());
    // Checked before any write, so a buffer that is too short is left untouched.
    if (destination.size() < layout->destination_size)
        return fail(fmt::format("EVDI frame of {} bytes does not fit a buffer of {} bytes", layout->destination_size, destination.size()));
    convert_rows(source, width, height, stride, *layout, destination.data());
    return {};
}

}  // namespace lumenfold::evdi_manager
