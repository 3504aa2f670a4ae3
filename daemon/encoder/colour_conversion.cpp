/*
 * Converts BGRA pictures to NV12 or to planar YUV 4:2:0 by cutting the frame into row pairs (two
 * pixel rows, one chroma row) and handing ranges of pairs to a worker pool. Every entry point
 * first checks is_complete and writes nothing when it fails. It then picks the AVX2 or the scalar
 * kernel and builds a job holding the picture view, the plane pointers and the kernel. That job
 * runs over the whole width for each pair in the range it is given. Span forms wrap tightly packed
 * buffers with BgraPicture::packed, and frame forms take their planes from an AVFrame and use
 * conversion_pool().
 */
#include "daemon/encoder/colour_conversion.h"

#include "daemon/encoder/colour_kernels.h"
#include "daemon/encoder/ffmpeg.h"
#include "daemon/encoder/worker_pool.h"

namespace lumenfold::encoder {
namespace {

// Both `best` and `avx2` need the processor check, so neither can run AVX2 instructions on a
// processor without them.
bool use_avx2(ConversionKernel kernel) { return kernel != ConversionKernel::scalar && cpu_has_avx2(); }

// The rows of one pair: pixel rows 2p and 2p + 1 (the second one missing at the end of an odd height).
struct PairRows {
    const uint8_t* top;
    const uint8_t* bottom;
    size_t top_row;
    size_t bottom_row;
};

// Pair p covers rows 2p and 2p + 1. For height 5, pair 2 has top row 4 and bottom row 5, which is
// not below the height, so bottom is null.
PairRows pair_rows(const BgraPicture& picture, size_t pair) {
    const size_t top = 2 * pair, bottom = top + 1;
    const uint8_t* pixels = picture.pixels.data();
    return {pixels + top * picture.stride, bottom < picture.height ? pixels + bottom * picture.stride : nullptr, top, bottom};
}

struct Nv12Job {
    BgraPicture picture;
    Nv12Planes out;
    Nv12Kernel kernel;

    // Each pair writes only its own two luma rows and its own chroma row, so different ranges
    // never touch the same bytes.
    void operator()(size_t begin, size_t end) const {
        for (size_t pair = begin; pair < end; ++pair) {
            const PairRows r = pair_rows(picture, pair);
            // The chroma row is indexed by the pair, not the pixel row: 4:2:0 has one chroma row
            // for every two pixel rows.
            const RowPairNv12 rows{r.top, r.bottom, out.y + static_cast<ptrdiff_t>(r.top_row) * out.y_stride,
                                   r.bottom ? out.y + static_cast<ptrdiff_t>(r.bottom_row) * out.y_stride : nullptr,
                                   out.uv + static_cast<ptrdiff_t>(pair) * out.uv_stride};
            kernel(rows, 0, picture.width);
        }
    }
};

struct PlanarJob {
    BgraPicture picture;
    PlanarPlanes out;
    PlanarKernel kernel;

    void operator()(size_t begin, size_t end) const {
        for (size_t pair = begin; pair < end; ++pair) {
            const PairRows r = pair_rows(picture, pair);
            const RowPairPlanar rows{r.top, r.bottom, out.y + static_cast<ptrdiff_t>(r.top_row) * out.y_stride,
                                     r.bottom ? out.y + static_cast<ptrdiff_t>(r.bottom_row) * out.y_stride : nullptr,
                                     out.u + static_cast<ptrdiff_t>(pair) * out.u_stride,
                                     out.v + static_cast<ptrdiff_t>(pair) * out.v_stride};
            kernel(rows, 0, picture.width);
        }
    }
};

// Rounds up, so an odd height gets a last half pair: height 5 gives 3 pairs and height 4 gives 2.
size_t row_pairs(uint32_t height) { return (static_cast<size_t>(height) + 1) / 2; }

}  // namespace

// An empty picture reads nothing, so it passes, and the conversion then runs over zero pairs.
bool BgraPicture::is_complete() const {
    if (width == 0 || height == 0) return true;
    // Dividing stride instead of multiplying width avoids overflow and still means stride < 4 ×
    // width. Past this check stride is non-zero, so the division below is defined.
    if (stride / 4 < width) return false;
    // (height - 1) full strides and one last row, without the products overflowing.
    const size_t last_row = 4 * size_t{width};
    // For example, width 10, height 3 and stride 48 need 40 + 2 × 48 = 136 bytes. With 136 bytes,
    // (136 - 40) / 48 = 2 passes; with 135 bytes it gives 1 and fails.
    return pixels.size() >= last_row && (pixels.size() - last_row) / stride >= height - 1;
}

bool cpu_has_avx2() {
    // A function-local static, so the processor is queried once, on the first call.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool bgra_to_nv12(const BgraPicture& picture, const Nv12Planes& out, WorkerPool& pool, ConversionKernel kernel) {
    if (!picture.is_complete()) return false;
    // The job keeps the span and the plane pointers, not copies of the pixel data.
    Nv12Job job{picture, out, use_avx2(kernel) ? &convert_row_pair_nv12_avx2 : &convert_row_pair_nv12_scalar};
    pool.for_each_range(row_pairs(picture.height), job);
    return true;
}

bool bgra_to_planar(const BgraPicture& picture, const PlanarPlanes& out, WorkerPool& pool, ConversionKernel kernel) {
    if (!picture.is_complete()) return false;
    PlanarJob job{picture, out, use_avx2(kernel) ? &convert_row_pair_planar_avx2 : &convert_row_pair_planar_scalar};
    pool.for_each_range(row_pairs(picture.height), job);
    return true;
}

bool bgra_to_nv12(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const Nv12Planes& out,
                  WorkerPool& pool, ConversionKernel kernel) {
    return bgra_to_nv12(BgraPicture::packed(bgra, width, height), out, pool, kernel);
}

bool bgra_to_planar(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const PlanarPlanes& out,
                    WorkerPool& pool, ConversionKernel kernel) {
    return bgra_to_planar(BgraPicture::packed(bgra, width, height), out, pool, kernel);
}

bool bgra_to_nv12_frame(const BgraPicture& picture, AVFrame& frame) {
    // The NV12 frame's data[0] and linesize[0] give the luma plane, and data[1] and linesize[1]
    // the interleaved UV plane.
    return bgra_to_nv12(picture, {frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1]}, conversion_pool());
}

bool bgra_to_planar_frame(const BgraPicture& picture, AVFrame& frame) {
    // Planes 0, 1 and 2 of the frame are taken as Y, U and V, each with its own linesize.
    return bgra_to_planar(picture,
                          {frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                           frame.linesize[2]},
                          conversion_pool());
}

bool bgra_to_nv12_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame) {
    return bgra_to_nv12_frame(BgraPicture::packed(bgra, width, height), frame);
}

bool bgra_to_planar_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame) {
    return bgra_to_planar_frame(BgraPicture::packed(bgra, width, height), frame);
}

}  // namespace lumenfold::encoder
