// Built with -mavx2. Only intrinsics and constants are used here: an inline function shared with
// other files could be emitted from this file with AVX2 instructions and picked by the linker for
// callers on processors without AVX2.
#include <immintrin.h>

#include "daemon/encoder/colour_kernels.h"
#include "daemon/encoder/colour_tables.h"

namespace lumenfold::encoder {
namespace {

constexpr uint32_t kBlockPixels = 32;  // pixels per step: four registers of eight BGRA pixels

// Two signed 16-bit coefficients in one 32-bit lane: `low` multiplies the lane's low word.
constexpr int word_pair(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                            static_cast<uint16_t>(low));
}

// Each 32-bit lane holds one pixel B,G,R,A. Masking keeps the words (B, R); shifting each word
// right by 8 gives (G, A). One multiply-add per pair then yields the exact 32-bit dot product of
// the integer formula (every term fits in 16 bits), so the result matches the tables bit for bit.
struct Coefficients {
    __m256i blue_red;
    __m256i green;
    __m256i bias;  // rounding plus the offset, pre-shifted, so the sum is never negative
};

inline __m256i dot(__m256i pixels, const Coefficients& c) {
    const __m256i br = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF));
    const __m256i ga = _mm256_srli_epi16(pixels, 8);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, c.blue_red), _mm256_madd_epi16(ga, c.green));
    // (s + 128 + offset*256) >> 8 == ((s + 128) >> 8) + offset for a whole-number offset.
    return _mm256_srli_epi32(_mm256_add_epi32(sum, c.bias), 8);
}

inline Coefficients luma_coefficients() {
    return {_mm256_set1_epi32(word_pair(kYFromB, kYFromR)), _mm256_set1_epi32(word_pair(kYFromG, 0)),
            _mm256_set1_epi32(kRounding + (kLumaOffset << 8))};
}
inline Coefficients u_coefficients() {
    return {_mm256_set1_epi32(word_pair(kUFromB, kUFromR)), _mm256_set1_epi32(word_pair(kUFromG, 0)),
            _mm256_set1_epi32(kRounding + (kChromaOffset << 8))};
}
inline Coefficients v_coefficients() {
    return {_mm256_set1_epi32(word_pair(kVFromB, kVFromR)), _mm256_set1_epi32(word_pair(kVFromG, 0)),
            _mm256_set1_epi32(kRounding + (kChromaOffset << 8))};
}

// Packing 32-bit lanes to bytes works within each 128-bit half; this puts the 4-byte groups back
// into pixel order.
inline __m256i restore_dword_order(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store_half(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 32 luma bytes from 32 pixels (four registers of eight).
inline __m256i luma32(const __m256i px[4], const Coefficients& y) {
    const __m256i low = _mm256_packus_epi32(dot(px[0], y), dot(px[1], y));
    const __m256i high = _mm256_packus_epi32(dot(px[2], y), dot(px[3], y));
    return restore_dword_order(_mm256_packus_epi16(low, high));
}

// The even pixels (top-left of each block) of 16 pixels, in pixel order.
inline __m256i even_pixels(__m256i first8, __m256i next8) {
    const __m256 picked = _mm256_shuffle_ps(_mm256_castsi256_ps(first8), _mm256_castsi256_ps(next8),
                                            _MM_SHUFFLE(2, 0, 2, 0));  // 0 2 8 10 | 4 6 12 14
    return _mm256_permutevar8x32_epi32(_mm256_castps_si256(picked), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// The end of the whole 32-pixel blocks that start at `first` (even) and fit in the row.
inline uint32_t vector_end_of(uint32_t first, uint32_t width) {
    return first >= width ? first : first + (width - first) / kBlockPixels * kBlockPixels;
}

inline void load_pixels(const uint8_t* row, uint32_t x, __m256i px[4]) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x);
    px[0] = load(p);
    px[1] = load(p + 32);
    px[2] = load(p + 64);
    px[3] = load(p + 96);
}

inline void bottom_luma(const uint8_t* bottom, uint8_t* y_bottom, uint32_t first, uint32_t end, const Coefficients& y) {
    __m256i px[4];
    for (uint32_t x = first; x < end; x += kBlockPixels) {
        load_pixels(bottom, x, px);
        store(y_bottom + x, luma32(px, y));
    }
}

}  // namespace

void convert_row_pair_nv12_avx2(const RowPairNv12& rows, uint32_t first_column, uint32_t width) {
    const Coefficients y = luma_coefficients(), u = u_coefficients(), v = v_coefficients();
    // Vector steps cover whole 32-pixel blocks; the remaining columns go to the scalar form.
    const uint32_t vector_end = vector_end_of(first_column, width);
    __m256i px[4];
    for (uint32_t x = first_column; x < vector_end; x += kBlockPixels) {
        load_pixels(rows.top, x, px);
        store(rows.y_top + x, luma32(px, y));
        const __m256i even_a = even_pixels(px[0], px[1]), even_b = even_pixels(px[2], px[3]);
        // One 16-bit word U | V << 8 per block, which is the NV12 byte order.
        const __m256i uv_a = _mm256_or_si256(dot(even_a, u), _mm256_slli_epi32(dot(even_a, v), 8));
        const __m256i uv_b = _mm256_or_si256(dot(even_b, u), _mm256_slli_epi32(dot(even_b, v), 8));
        store(rows.uv + x, _mm256_permute4x64_epi64(_mm256_packus_epi32(uv_a, uv_b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (rows.bottom) bottom_luma(rows.bottom, rows.y_bottom, first_column, vector_end, y);
    if (vector_end < width) convert_row_pair_nv12_scalar(rows, vector_end, width);
}

void convert_row_pair_planar_avx2(const RowPairPlanar& rows, uint32_t first_column, uint32_t width) {
    const Coefficients y = luma_coefficients(), u = u_coefficients(), v = v_coefficients();
    const uint32_t vector_end = vector_end_of(first_column, width);
    __m256i px[4];
    for (uint32_t x = first_column; x < vector_end; x += kBlockPixels) {
        load_pixels(rows.top, x, px);
        store(rows.y_top + x, luma32(px, y));
        const __m256i even_a = even_pixels(px[0], px[1]), even_b = even_pixels(px[2], px[3]);
        const __m256i u_words = _mm256_packus_epi32(dot(even_a, u), dot(even_b, u));
        const __m256i v_words = _mm256_packus_epi32(dot(even_a, v), dot(even_b, v));
        // After the reorder the low half holds 16 U bytes and the high half 16 V bytes.
        const __m256i uv = restore_dword_order(_mm256_packus_epi16(u_words, v_words));
        store_half(rows.u + x / 2, _mm256_castsi256_si128(uv));
        store_half(rows.v + x / 2, _mm256_extracti128_si256(uv, 1));
    }
    if (rows.bottom) bottom_luma(rows.bottom, rows.y_bottom, first_column, vector_end, y);
    if (vector_end < width) convert_row_pair_planar_scalar(rows, vector_end, width);
}

}  // namespace lumenfold::encoder
