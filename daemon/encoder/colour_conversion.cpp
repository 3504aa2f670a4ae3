#include "daemon/encoder/colour_conversion.h"

#include "daemon/encoder/colour_kernels.h"
#include "daemon/encoder/ffmpeg.h"
#include "daemon/encoder/worker_pool.h"

namespace lumenfold::encoder {
namespace {

// width × height × 4 bytes at least, without the product overflowing.
bool long_enough(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
    return width == 0 || height == 0 || bgra.size() / 4 / width >= height;
}

bool use_avx2(ConversionKernel kernel) { return kernel != ConversionKernel::scalar && cpu_has_avx2(); }

// The rows of one pair: pixel rows 2p and 2p + 1 (the second one missing at the end of an odd height).
struct PairRows {
    const uint8_t* top;
    const uint8_t* bottom;
    size_t top_row;
    size_t bottom_row;
};

PairRows pair_rows(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, size_t pair) {
    const size_t row_bytes = 4 * static_cast<size_t>(width);
    const size_t top = 2 * pair, bottom = top + 1;
    return {bgra.data() + top * row_bytes, bottom < height ? bgra.data() + bottom * row_bytes : nullptr, top, bottom};
}

struct Nv12Job {
    std::span<const uint8_t> bgra;
    uint32_t width, height;
    Nv12Planes out;
    Nv12Kernel kernel;

    void operator()(size_t begin, size_t end) const {
        for (size_t pair = begin; pair < end; ++pair) {
            const PairRows r = pair_rows(bgra, width, height, pair);
            const RowPairNv12 rows{r.top, r.bottom, out.y + static_cast<ptrdiff_t>(r.top_row) * out.y_stride,
                                   r.bottom ? out.y + static_cast<ptrdiff_t>(r.bottom_row) * out.y_stride : nullptr,
                                   out.uv + static_cast<ptrdiff_t>(pair) * out.uv_stride};
            kernel(rows, 0, width);
        }
    }
};

struct PlanarJob {
    std::span<const uint8_t> bgra;
    uint32_t width, height;
    PlanarPlanes out;
    PlanarKernel kernel;

    void operator()(size_t begin, size_t end) const {
        for (size_t pair = begin; pair < end; ++pair) {
            const PairRows r = pair_rows(bgra, width, height, pair);
            const RowPairPlanar rows{r.top, r.bottom, out.y + static_cast<ptrdiff_t>(r.top_row) * out.y_stride,
                                     r.bottom ? out.y + static_cast<ptrdiff_t>(r.bottom_row) * out.y_stride : nullptr,
                                     out.u + static_cast<ptrdiff_t>(pair) * out.u_stride,
                                     out.v + static_cast<ptrdiff_t>(pair) * out.v_stride};
            kernel(rows, 0, width);
        }
    }
};

size_t row_pairs(uint32_t height) { return (static_cast<size_t>(height) + 1) / 2; }

}  // namespace

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool bgra_to_nv12(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const Nv12Planes& out,
                  WorkerPool& pool, ConversionKernel kernel) {
    if (!long_enough(bgra, width, height)) return false;
    Nv12Job job{bgra, width, height, out,
                use_avx2(kernel) ? &convert_row_pair_nv12_avx2 : &convert_row_pair_nv12_scalar};
    pool.for_each_range(row_pairs(height), job);
    return true;
}

bool bgra_to_planar(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const PlanarPlanes& out,
                    WorkerPool& pool, ConversionKernel kernel) {
    if (!long_enough(bgra, width, height)) return false;
    PlanarJob job{bgra, width, height, out,
                  use_avx2(kernel) ? &convert_row_pair_planar_avx2 : &convert_row_pair_planar_scalar};
    pool.for_each_range(row_pairs(height), job);
    return true;
}

bool bgra_to_nv12_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame) {
    return bgra_to_nv12(bgra, width, height, {frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1]},
                        conversion_pool());
}

bool bgra_to_planar_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame) {
    return bgra_to_planar(bgra, width, height,
                          {frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                           frame.linesize[2]},
                          conversion_pool());
}

}  // namespace lumenfold::encoder
