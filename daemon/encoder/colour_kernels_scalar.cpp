#include "daemon/encoder/colour_kernels.h"
#include "daemon/encoder/colour_tables.h"

namespace lumenfold::encoder {
namespace {

// Pixel bytes: 0 blue, 1 green, 2 red, 3 unused.
inline uint8_t luma(const ColourTables& t, const uint8_t* px) {
    return static_cast<uint8_t>(((t.y_from_r[px[2]] + t.y_from_g[px[1]] + t.y_from_b[px[0]]) >> 8) + kLumaOffset);
}
inline uint8_t chroma_u(const ColourTables& t, const uint8_t* px) {
    return static_cast<uint8_t>(((t.u_from_r[px[2]] + t.u_from_g[px[1]] + t.u_from_b[px[0]]) >> 8) + kChromaOffset);
}
inline uint8_t chroma_v(const ColourTables& t, const uint8_t* px) {
    return static_cast<uint8_t>(((t.v_from_r[px[2]] + t.v_from_g[px[1]] + t.v_from_b[px[0]]) >> 8) + kChromaOffset);
}

// Converts columns [first, width) of a row pair: luma of both rows, and the chroma writer called
// once per column pair with the block's top-left pixel and the block index. No per-pixel branches:
// an odd width ends with a block one pixel wide, handled after the loop.
template <typename WriteChroma>
inline void convert_rows(const uint8_t* top, const uint8_t* bottom, uint8_t* y_top, uint8_t* y_bottom,
                         uint32_t first, uint32_t width, WriteChroma write_chroma) {
    const ColourTables& t = colour_tables();
    uint32_t x = first;
    for (; x + 1 < width; x += 2) {
        const uint8_t* a = top + 4 * static_cast<size_t>(x);
        y_top[x] = luma(t, a);
        y_top[x + 1] = luma(t, a + 4);
        write_chroma(t, a, x / 2);
    }
    if (x < width) {
        const uint8_t* a = top + 4 * static_cast<size_t>(x);
        y_top[x] = luma(t, a);
        write_chroma(t, a, x / 2);
    }
    if (bottom == nullptr) return;
    for (x = first; x < width; ++x) y_bottom[x] = luma(t, bottom + 4 * static_cast<size_t>(x));
}

}  // namespace

void convert_row_pair_nv12_scalar(const RowPairNv12& rows, uint32_t first_column, uint32_t width) {
    uint8_t* uv = rows.uv;
    convert_rows(rows.top, rows.bottom, rows.y_top, rows.y_bottom, first_column, width,
                 [uv](const ColourTables& t, const uint8_t* px, uint32_t block) {
                     uv[2 * static_cast<size_t>(block)] = chroma_u(t, px);
                     uv[2 * static_cast<size_t>(block) + 1] = chroma_v(t, px);
                 });
}

void convert_row_pair_planar_scalar(const RowPairPlanar& rows, uint32_t first_column, uint32_t width) {
    uint8_t* u = rows.u;
    uint8_t* v = rows.v;
    convert_rows(rows.top, rows.bottom, rows.y_top, rows.y_bottom, first_column, width,
                 [u, v](const ColourTables& t, const uint8_t* px, uint32_t block) {
                     u[block] = chroma_u(t, px);
                     v[block] = chroma_v(t, px);
                 });
}

}  // namespace lumenfold::encoder
