#include "daemon/encoder/colour_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/encoder/colour_tables.h"
#include "daemon/encoder/encoder_open.h"
#include "daemon/encoder/worker_pool.h"
#include "tests/encoder/test_frames.h"

namespace lumenfold::encoder {
namespace {

using lumenfold::testing::random_bgra;

constexpr uint8_t kGuard = 0xA5;  // padding bytes beyond the picture must keep this value

// Destination planes with padding at the end of each row and no slack after the last row, so a
// write past a row shows in the padding and a write past a plane is caught by the sanitizer.
struct YuvBuffers {
    uint32_t width, height, chroma_width, chroma_height;
    ptrdiff_t y_stride, uv_stride, c_stride;
    std::vector<uint8_t> y, uv, u, v;

    YuvBuffers(uint32_t w, uint32_t h, uint32_t padding)
        : width(w),
          height(h),
          chroma_width((w + 1) / 2),
          chroma_height((h + 1) / 2),
          y_stride(w + padding),
          uv_stride(2 * chroma_width + padding),
          c_stride(chroma_width + padding),
          y(y_stride * h, kGuard),
          uv(uv_stride * chroma_height, kGuard),
          u(c_stride * chroma_height, kGuard),
          v(c_stride * chroma_height, kGuard) {}

    Nv12Planes nv12() { return {y.data(), y_stride, uv.data(), uv_stride}; }
    PlanarPlanes planar() { return {y.data(), y_stride, u.data(), c_stride, v.data(), c_stride}; }

    uint8_t luma(uint32_t x, uint32_t row) const { return y[row * y_stride + x]; }
    uint8_t nv12_u(uint32_t block_x, uint32_t block_row) const { return uv[block_row * uv_stride + 2 * block_x]; }
    uint8_t nv12_v(uint32_t block_x, uint32_t block_row) const { return uv[block_row * uv_stride + 2 * block_x + 1]; }
    uint8_t planar_u(uint32_t block_x, uint32_t block_row) const { return u[block_row * c_stride + block_x]; }
    uint8_t planar_v(uint32_t block_x, uint32_t block_row) const { return v[block_row * c_stride + block_x]; }
};

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> frame(size_t{4} * w * h);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = b;
        frame[i + 1] = g;
        frame[i + 2] = r;
        frame[i + 3] = 0x7F;
    }
    return frame;
}

struct Expected {
    uint8_t y, u, v;
};

std::vector<ConversionKernel> kernels() {
    std::vector<ConversionKernel> all{ConversionKernel::scalar};
    if (cpu_has_avx2()) all.push_back(ConversionKernel::avx2);
    return all;
}

std::string kernel_name(ConversionKernel kernel) { return kernel == ConversionKernel::scalar ? "scalar" : "avx2"; }

// Solid colours through both layouts and every kernel, on a frame wide enough for vector steps
// plus a scalar tail.
TEST(ColourConversion, SolidColoursGiveTheBt601LimitedRangeValues) {
    struct Case {
        const char* name;
        uint8_t r, g, b;
        Expected expected;
    };
    const Case cases[] = {
        {"black", 0, 0, 0, {16, 128, 128}},
        {"white", 255, 255, 255, {235, 128, 128}},
        {"red", 255, 0, 0, {82, 90, 240}},
        {"blue", 0, 0, 255, {41, 240, 110}},
    };
    const uint32_t w = 70, h = 6;
    for (const auto& c : cases) {
        for (const auto kernel : kernels()) {
            SCOPED_TRACE(std::string(c.name) + " " + kernel_name(kernel));
            const auto frame = solid(w, h, c.r, c.g, c.b);
            WorkerPool pool(1);
            YuvBuffers nv12(w, h, 0), planar(w, h, 0);
            ASSERT_TRUE(bgra_to_nv12(frame, w, h, nv12.nv12(), pool, kernel));
            ASSERT_TRUE(bgra_to_planar(frame, w, h, planar.planar(), pool, kernel));
            for (uint8_t value : nv12.y) ASSERT_EQ(value, c.expected.y);
            for (uint8_t value : planar.y) ASSERT_EQ(value, c.expected.y);
            for (size_t i = 0; i < nv12.uv.size(); i += 2) {
                ASSERT_EQ(nv12.uv[i], c.expected.u);
                ASSERT_EQ(nv12.uv[i + 1], c.expected.v);
            }
            for (uint8_t value : planar.u) ASSERT_EQ(value, c.expected.u);
            for (uint8_t value : planar.v) ASSERT_EQ(value, c.expected.v);
        }
    }
}

TEST(ColourConversion, TablesHoldTheCoefficientProductsWithRoundingInOneTablePerOutput) {
    const ColourTables& t = colour_tables();
    EXPECT_EQ(t.y_from_r[255], 66 * 255);
    EXPECT_EQ(t.y_from_g[255], 129 * 255 + 128);
    EXPECT_EQ(t.y_from_b[2], 50);
    EXPECT_EQ(t.u_from_r[255], -38 * 255);
    EXPECT_EQ(t.u_from_g[1], -74 + 128);
    EXPECT_EQ(t.u_from_b[255], 112 * 255);
    EXPECT_EQ(t.v_from_r[0], 128);
    EXPECT_EQ(t.v_from_g[255], -94 * 255);
    EXPECT_EQ(t.v_from_b[255], -18 * 255);
}

// Chroma of a 2x2 block comes from its top-left pixel only: a red top-left pixel among blue ones
// gives red's U and V for the whole block, while each pixel keeps its own luma.
TEST(ColourConversion, BlockChromaComesFromTheTopLeftPixel) {
    for (const auto kernel : kernels()) {
        SCOPED_TRACE(kernel_name(kernel));
        const uint32_t w = 64, h = 2;  // two full vector steps
        auto frame = solid(w, h, 0, 0, 255);
        for (uint32_t x = 0; x < w; x += 2) {  // top-left pixel of every block red
            frame[x * 4 + 0] = 0;
            frame[x * 4 + 2] = 255;
        }
        WorkerPool pool(1);
        YuvBuffers nv12(w, h, 0), planar(w, h, 0);
        ASSERT_TRUE(bgra_to_nv12(frame, w, h, nv12.nv12(), pool, kernel));
        ASSERT_TRUE(bgra_to_planar(frame, w, h, planar.planar(), pool, kernel));
        for (uint32_t block = 0; block < w / 2; ++block) {
            EXPECT_EQ(nv12.nv12_u(block, 0), 90);
            EXPECT_EQ(nv12.nv12_v(block, 0), 240);
            EXPECT_EQ(planar.planar_u(block, 0), 90);
            EXPECT_EQ(planar.planar_v(block, 0), 240);
            EXPECT_EQ(nv12.luma(2 * block, 0), 82);
            EXPECT_EQ(nv12.luma(2 * block + 1, 0), 41);
            EXPECT_EQ(nv12.luma(2 * block, 1), 41);
            EXPECT_EQ(planar.luma(2 * block + 1, 1), 41);
        }
    }
}

// Every output byte against a direct evaluation of the integer formulas.
TEST(ColourConversion, ScalarMatchesTheIntegerFormulasOnRandomPixels) {
    const uint32_t w = 37, h = 9;
    const auto frame = random_bgra(w, h, 7);
    WorkerPool pool(1);
    YuvBuffers out(w, h, 3);
    ASSERT_TRUE(bgra_to_planar(frame, w, h, out.planar(), pool, ConversionKernel::scalar));
    auto px = [&](uint32_t x, uint32_t y, int channel) { return int{frame[(size_t{y} * w + x) * 4 + channel]}; };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int r = px(x, y, 2), g = px(x, y, 1), b = px(x, y, 0);
            ASSERT_EQ(out.luma(x, y), ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16) << x << "," << y;
            if (x % 2 == 0 && y % 2 == 0) {
                ASSERT_EQ(out.planar_u(x / 2, y / 2), ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                ASSERT_EQ(out.planar_v(x / 2, y / 2), ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

// The vector kernel against the scalar reference, byte for byte, on even and odd sizes (the
// padding after each row included, which neither may touch), with the pool's threads in use.
TEST(ColourConversion, VectorKernelWritesTheSameBytesAsTheScalarOne) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 3}, {31, 7}, {32, 2}, {33, 5}, {63, 4},
                          {64, 64}, {65, 33}, {97, 31}, {130, 18}, {320, 240}, {333, 101}};
    WorkerPool pool(3);
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const auto frame = random_bgra(size.w, size.h, seed++);
        YuvBuffers scalar(size.w, size.h, 5), vector(size.w, size.h, 5);
        ASSERT_TRUE(bgra_to_nv12(frame, size.w, size.h, scalar.nv12(), pool, ConversionKernel::scalar));
        ASSERT_TRUE(bgra_to_nv12(frame, size.w, size.h, vector.nv12(), pool, ConversionKernel::avx2));
        ASSERT_TRUE(bgra_to_planar(frame, size.w, size.h, scalar.planar(), pool, ConversionKernel::scalar));
        ASSERT_TRUE(bgra_to_planar(frame, size.w, size.h, vector.planar(), pool, ConversionKernel::avx2));
        EXPECT_EQ(scalar.y, vector.y);
        EXPECT_EQ(scalar.uv, vector.uv);
        EXPECT_EQ(scalar.u, vector.u);
        EXPECT_EQ(scalar.v, vector.v);
    }
}

// Odd sizes: every pixel row and column is converted (the last row of an odd height alone, with
// its own chroma row), and the padding after each row stays untouched. The source vector has
// exactly width × height × 4 bytes, so a read past the frame is caught by the sanitizer.
TEST(ColourConversion, OddSizesConvertEveryPixelAndStayInsideTheirRows) {
    const uint32_t w = 35, h = 5;
    for (const auto kernel : kernels()) {
        SCOPED_TRACE(kernel_name(kernel));
        const auto frame = solid(w, h, 255, 255, 255);
        WorkerPool pool(2);
        YuvBuffers nv12(w, h, 4), planar(w, h, 4);
        ASSERT_TRUE(bgra_to_nv12(frame, w, h, nv12.nv12(), pool, kernel));
        ASSERT_TRUE(bgra_to_planar(frame, w, h, planar.planar(), pool, kernel));
        for (uint32_t row = 0; row < h; ++row) {
            for (uint32_t x = 0; x < nv12.y_stride; ++x) {
                ASSERT_EQ(nv12.luma(x, row), x < w ? 235 : kGuard) << x << "," << row;
                ASSERT_EQ(planar.luma(x, row), x < w ? 235 : kGuard) << x << "," << row;
            }
        }
        for (uint32_t row = 0; row < nv12.chroma_height; ++row) {
            for (uint32_t i = 0; i < nv12.uv_stride; ++i) {
                ASSERT_EQ(nv12.uv[row * nv12.uv_stride + i], i < 2 * nv12.chroma_width ? 128 : kGuard);
            }
            for (uint32_t i = 0; i < planar.c_stride; ++i) {
                ASSERT_EQ(planar.planar_u(i, row), i < planar.chroma_width ? 128 : kGuard);
                ASSERT_EQ(planar.planar_v(i, row), i < planar.chroma_width ? 128 : kGuard);
            }
        }
    }
}

TEST(ColourConversion, ShortInputWritesNothing) {
    const uint32_t w = 8, h = 4;
    auto frame = solid(w, h, 0, 0, 0);
    frame.pop_back();
    WorkerPool pool(1);
    YuvBuffers out(w, h, 0);
    EXPECT_FALSE(bgra_to_nv12(frame, w, h, out.nv12(), pool));
    EXPECT_FALSE(bgra_to_planar(frame, w, h, out.planar(), pool));
    for (uint8_t value : out.y) ASSERT_EQ(value, kGuard);
    for (uint8_t value : out.u) ASSERT_EQ(value, kGuard);
}

// The same picture whatever the number of participants (every row pair written exactly once).
TEST(ColourConversion, ResultDoesNotDependOnThePoolSize) {
    const uint32_t w = 96, h = 91;
    const auto frame = random_bgra(w, h, 99);
    YuvBuffers reference(w, h, 2);
    WorkerPool single(1);
    ASSERT_TRUE(bgra_to_planar(frame, w, h, reference.planar(), single));
    for (unsigned participants : {2u, 3u, 8u}) {
        WorkerPool pool(participants);
        for (int repeat = 0; repeat < 20; ++repeat) {
            YuvBuffers out(w, h, 2);
            ASSERT_TRUE(bgra_to_planar(frame, w, h, out.planar(), pool));
            ASSERT_EQ(out.y, reference.y) << participants;
            ASSERT_EQ(out.u, reference.u) << participants;
            ASSERT_EQ(out.v, reference.v) << participants;
        }
    }
}

// The encoder's frames have line sizes padded to 32 bytes; the frame forms must follow them.
TEST(ColourConversion, FrameFormsWriteThroughTheFramesLineSizes) {
    const uint32_t w = 45, h = 7;
    const auto bgra = random_bgra(w, h, 5);
    WorkerPool pool(1);
    YuvBuffers expected(w, h, 0);
    ASSERT_TRUE(bgra_to_nv12(bgra, w, h, expected.nv12(), pool));
    ASSERT_TRUE(bgra_to_planar(bgra, w, h, expected.planar(), pool));

    auto nv12 = allocate_frame(AV_PIX_FMT_NV12, w, h);
    auto planar = allocate_frame(AV_PIX_FMT_YUV420P, w, h);
    ASSERT_TRUE(nv12.has_value() && planar.has_value());
    ASSERT_GT((*nv12)->linesize[0], static_cast<int>(w));
    ASSERT_TRUE(bgra_to_nv12_frame(bgra, w, h, **nv12));
    ASSERT_TRUE(bgra_to_planar_frame(bgra, w, h, **planar));
    for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ((*nv12)->data[0][row * (*nv12)->linesize[0] + x], expected.luma(x, row));
            ASSERT_EQ((*planar)->data[0][row * (*planar)->linesize[0] + x], expected.luma(x, row));
        }
    }
    for (uint32_t row = 0; row < expected.chroma_height; ++row) {
        for (uint32_t block = 0; block < expected.chroma_width; ++block) {
            ASSERT_EQ((*nv12)->data[1][row * (*nv12)->linesize[1] + 2 * block], expected.nv12_u(block, row));
            ASSERT_EQ((*nv12)->data[1][row * (*nv12)->linesize[1] + 2 * block + 1], expected.nv12_v(block, row));
            ASSERT_EQ((*planar)->data[1][row * (*planar)->linesize[1] + block], expected.planar_u(block, row));
            ASSERT_EQ((*planar)->data[2][row * (*planar)->linesize[2] + block], expected.planar_v(block, row));
        }
    }
}

// A captured framebuffer is read in place: rows a stride apart, with bytes between them that
// are no pixels. The result is the packed picture's, for every kernel, and a picture whose last
// row does not fit its bytes is refused.
TEST(ColourConversion, StridedPicturesConvertAsTheirPackedRows) {
    const uint32_t w = 37, h = 9;
    const std::size_t stride = w * 4 + 20;
    const auto packed = random_bgra(w, h, 11);
    std::vector<uint8_t> strided(stride * h, 0xEE);
    for (uint32_t row = 0; row < h; ++row) std::copy_n(packed.begin() + row * w * 4, w * 4, strided.begin() + row * stride);
    WorkerPool pool(2);
    for (const ConversionKernel kernel : kernels()) {
        YuvBuffers expected(w, h, 0), nv12(w, h, 0), planar(w, h, 0);
        ASSERT_TRUE(bgra_to_nv12(packed, w, h, expected.nv12(), pool, kernel));
        ASSERT_TRUE(bgra_to_planar(packed, w, h, expected.planar(), pool, kernel));
        const BgraPicture picture{strided, w, h, stride};
        ASSERT_TRUE(bgra_to_nv12(picture, nv12.nv12(), pool, kernel));
        ASSERT_TRUE(bgra_to_planar(picture, planar.planar(), pool, kernel));
        EXPECT_EQ(nv12.y, expected.y);
        EXPECT_EQ(nv12.uv, expected.uv);
        EXPECT_EQ(planar.u, expected.u);
        EXPECT_EQ(planar.v, expected.v);
    }
    // The last row needs only width × 4 bytes; one byte fewer, or a stride below a row, is refused.
    YuvBuffers untouched(w, h, 0);
    const std::span<const uint8_t> tight(strided.data(), stride * (h - 1) + w * 4);
    EXPECT_TRUE(bgra_to_nv12(BgraPicture{tight, w, h, stride}, untouched.nv12(), pool));
    EXPECT_FALSE(bgra_to_nv12(BgraPicture{tight.first(tight.size() - 1), w, h, stride}, untouched.nv12(), pool));
    EXPECT_FALSE(bgra_to_nv12(BgraPicture{strided, w, h, w * 4 - 1}, untouched.nv12(), pool));
}

}  // namespace
}  // namespace lumenfold::encoder
