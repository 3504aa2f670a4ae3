#pragma once
// Row-pair kernels of the BGRA to YUV 4:2:0 conversion. A row pair is two BGRA pixel rows and the
// two luma rows plus one chroma row they produce; chroma comes from the top-left pixel of each 2x2
// block. `bottom` and `y_bottom` are null for the last row of a frame with an odd height.
//
// Every kernel converts the columns [first_column, width) and reads no byte outside the rows it
// is given. The vector kernels write exactly the bytes of the scalar ones.
#include <cstddef>
#include <cstdint>

namespace lumenfold::encoder {

struct RowPairNv12 {
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* y_top;
    uint8_t* y_bottom;
    uint8_t* uv;  // U, V byte pairs, one pair per 2x2 block
};

struct RowPairPlanar {
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* y_top;
    uint8_t* y_bottom;
    uint8_t* u;
    uint8_t* v;
};

using Nv12Kernel = void (*)(const RowPairNv12& rows, uint32_t first_column, uint32_t width);
using PlanarKernel = void (*)(const RowPairPlanar& rows, uint32_t first_column, uint32_t width);

// Table-driven reference; first_column must be even.
void convert_row_pair_nv12_scalar(const RowPairNv12& rows, uint32_t first_column, uint32_t width);
void convert_row_pair_planar_scalar(const RowPairPlanar& rows, uint32_t first_column, uint32_t width);

// AVX2 forms (defined in a file built with -mavx2: call only when the processor has AVX2).
void convert_row_pair_nv12_avx2(const RowPairNv12& rows, uint32_t first_column, uint32_t width);
void convert_row_pair_planar_avx2(const RowPairPlanar& rows, uint32_t first_column, uint32_t width);

}  // namespace lumenfold::encoder
