#pragma once
// BGRA frames (width × height × 4 bytes, byte 0 blue, 1 green, 2 red, 3 unused, top row first, no
// padding) to YUV 4:2:0: BT.601 limited range, chroma of each 2x2 block taken from its top-left
// pixel. Row pairs are spread over a worker pool. With an odd height the last row is converted
// alone (its chroma row included); with an odd width the last block is one pixel wide. The
// destination planes need (width + 1) / 2 chroma samples per row and (height + 1) / 2 chroma rows.
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
struct AVFrame;
}

namespace lumenfold::encoder {

class WorkerPool;

struct Nv12Planes {
    uint8_t* y;
    ptrdiff_t y_stride;
    uint8_t* uv;
    ptrdiff_t uv_stride;
};

struct PlanarPlanes {
    uint8_t* y;
    ptrdiff_t y_stride;
    uint8_t* u;
    ptrdiff_t u_stride;
    uint8_t* v;
    ptrdiff_t v_stride;
};

// A BGRA picture whose rows lie `stride` bytes apart (at least width × 4): a tightly packed frame,
// or a captured framebuffer read in place.
struct BgraPicture {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;

    static BgraPicture packed(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
        return {bgra, width, height, size_t{width} * 4};
    }
    // The rows fit the pixels: stride at least width × 4, and every row inside the span.
    bool is_complete() const;
};

enum class ConversionKernel {
    best,    // AVX2 when the processor has it, else scalar
    scalar,  // table-driven reference
    avx2,    // falls back to scalar on processors without AVX2
};

bool cpu_has_avx2();

// Each returns false (and writes nothing) when `bgra` holds fewer than width × height × 4 bytes.
bool bgra_to_nv12(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const Nv12Planes& out,
                  WorkerPool& pool, ConversionKernel kernel = ConversionKernel::best);
bool bgra_to_planar(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, const PlanarPlanes& out,
                    WorkerPool& pool, ConversionKernel kernel = ConversionKernel::best);

bool bgra_to_nv12(const BgraPicture& picture, const Nv12Planes& out, WorkerPool& pool,
                  ConversionKernel kernel = ConversionKernel::best);
bool bgra_to_planar(const BgraPicture& picture, const PlanarPlanes& out, WorkerPool& pool,
                    ConversionKernel kernel = ConversionKernel::best);

// Into frames allocated by the encoder (NV12, or planar YUV 4:2:0), on the process-wide pool.
// False (nothing written) for an incomplete picture.
bool bgra_to_nv12_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame);
bool bgra_to_planar_frame(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, AVFrame& frame);
bool bgra_to_nv12_frame(const BgraPicture& picture, AVFrame& frame);
bool bgra_to_planar_frame(const BgraPicture& picture, AVFrame& frame);

}  // namespace lumenfold::encoder
