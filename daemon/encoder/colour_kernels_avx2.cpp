// Built with -mavx2. Only intrinsics and constants are used here: an inline function shared with
// other files could be emitted from this file with AVX2 instructions and picked by the linker for
// callers on processors without AVX2.
#include <immintrin.h>

#include "daemon/encoder/colour_kernels.h"
#include "daemon/encoder/colour_tables.h"

namespace lumenfold::encoder {
namespace {

constexpr uint32_t kBlockPixels = 32;  // pixels per step: four registers of eight BGRA pixels

// Four signed byte coefficients, one per byte of a BGRA pixel, as the 32-bit pattern of a lane.
constexpr int byte_coefficients(int b, int g, int r, int a) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(b)) |
                            static_cast<uint32_t>(static_cast<uint8_t>(g)) << 8 |
                            static_cast<uint32_t>(static_cast<uint8_t>(r)) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24);
}

// Exactness. maddubs multiplies unsigned pixel bytes by signed byte coefficients and adds each
// adjacent pair into a signed 16-bit word (saturating); hadd then adds the two words of a pixel.
// The asserts below show that no word saturates or wraps where that would matter, so the sums are
// the exact integer dot products of the formulas.
constexpr int most(int a, int b = 0, int c = 0) { return 255 * ((a > 0 ? a : 0) + (b > 0 ? b : 0) + (c > 0 ? c : 0)); }
constexpr int least(int a, int b = 0, int c = 0) { return 255 * ((a < 0 ? a : 0) + (b < 0 ? b : 0) + (c < 0 ? c : 0)); }
constexpr bool fits_signed_word(int low, int high) { return low >= -32768 && high <= 32767; }

// Luma: 129 does not fit a signed byte, so green is split over the two words of a pixel whose
// alpha byte was replaced by green: (25 B + 80 G) and (66 R + 49 G). Their sum plus rounding and
// offset fits an unsigned word (hadd wraps, which is harmless there), shifted right by 8.
constexpr int kGreenInLowWord = 80;
static_assert(fits_signed_word(least(kYFromB, kGreenInLowWord), most(kYFromB, kGreenInLowWord)));
static_assert(fits_signed_word(least(kYFromR, kYFromG - kGreenInLowWord), most(kYFromR, kYFromG - kGreenInLowWord)));
static_assert(least(kYFromR, kYFromG, kYFromB) >= 0 &&
              most(kYFromR, kYFromG, kYFromB) + kRounding + (kLumaOffset << 8) <= 65535);

// Chroma: each even pixel is duplicated over its odd neighbour; the first copy gets U's
// coefficients and the second V's, so the adjacent words after hadd are U, V: the NV12 order.
// Adding rounding plus 128 << 8 to the signed sum s gives a non-negative unsigned word:
// (s + 128 + 32768) >> 8 == ((s + 128) >> 8) + 128.
static_assert(fits_signed_word(least(kUFromB, kUFromG), most(kUFromB, kUFromG)));
static_assert(fits_signed_word(least(kVFromB, kVFromG), most(kVFromB, kVFromG)));
static_assert(fits_signed_word(least(kUFromR, kUFromG, kUFromB), most(kUFromR, kUFromG, kUFromB)));
static_assert(fits_signed_word(least(kVFromR, kVFromG, kVFromB), most(kVFromR, kVFromG, kVFromB)));
static_assert(least(kUFromR, kUFromG, kUFromB) + kRounding + (kChromaOffset << 8) >= 0 &&
              most(kUFromR, kUFromG, kUFromB) + kRounding + (kChromaOffset << 8) <= 65535);
static_assert(least(kVFromR, kVFromG, kVFromB) + kRounding + (kChromaOffset << 8) >= 0 &&
              most(kVFromR, kVFromG, kVFromB) + kRounding + (kChromaOffset << 8) <= 65535);

inline __m256i luma_shuffle() {
    // B G R A -> B G R G in every pixel.
    return _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9,
                            12, 13, 14, 13);
}
inline __m256i luma_coefficients() {
    return _mm256_set1_epi32(byte_coefficients(kYFromB, kGreenInLowWord, kYFromR, kYFromG - kGreenInLowWord));
}
inline __m256i chroma_coefficients() {
    const int u = byte_coefficients(kUFromB, kUFromG, kUFromR, 0), v = byte_coefficients(kVFromB, kVFromG, kVFromR, 0);
    return _mm256_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(static_cast<uint32_t>(v)) << 32 |
                                                     static_cast<uint32_t>(u)));
}

struct Constants {
    __m256i luma_shuffle = lumenfold::encoder::luma_shuffle();
    __m256i luma = luma_coefficients();
    __m256i luma_bias = _mm256_set1_epi16(static_cast<short>(kRounding + (kLumaOffset << 8)));
    __m256i chroma = chroma_coefficients();
    __m256i chroma_bias = _mm256_set1_epi16(static_cast<short>(kRounding + (kChromaOffset << 8)));
};

// 16 luma words (values 16-235) from 16 pixels; the words come out as pixels
// 0-3, 8-11 | 4-7, 12-15 (each 128-bit half works on its own).
inline __m256i luma16(__m256i first8, __m256i next8, const Constants& k) {
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(first8, k.luma_shuffle), k.luma);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(next8, k.luma_shuffle), k.luma);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(a, b), k.luma_bias), 8);
}

// 16 words U, V, U, V ... for the 8 blocks of 16 pixels, in the same half-wise order as luma16.
inline __m256i chroma16(__m256i first8, __m256i next8, const Constants& k) {
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi32(first8, _MM_SHUFFLE(2, 2, 0, 0)), k.chroma);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi32(next8, _MM_SHUFFLE(2, 2, 0, 0)), k.chroma);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(a, b), k.chroma_bias), 8);
}

// Packing words of two 16-pixel halves gives the 4-byte groups 0, 2, 4, 6 | 1, 3, 5, 7 (in
// units of 4 pixels); this puts them back in order.
inline __m256i restore_dword_order(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store_half(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void load_pixels(const uint8_t* row, uint32_t x, __m256i px[4]) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x);
    px[0] = load(p);
    px[1] = load(p + 32);
    px[2] = load(p + 64);
    px[3] = load(p + 96);
}

// 32 luma bytes in pixel order.
inline __m256i luma32(const __m256i px[4], const Constants& k) {
    return restore_dword_order(_mm256_packus_epi16(luma16(px[0], px[1], k), luma16(px[2], px[3], k)));
}

// U, V byte pairs of the 16 blocks of 32 pixels, in block order (NV12).
inline __m256i chroma32(const __m256i px[4], const Constants& k) {
    return restore_dword_order(_mm256_packus_epi16(chroma16(px[0], px[1], k), chroma16(px[2], px[3], k)));
}

// The end of the whole 32-pixel blocks that start at `first` (even) and fit in the row.
inline uint32_t vector_end_of(uint32_t first, uint32_t width) {
    return first >= width ? first : first + (width - first) / kBlockPixels * kBlockPixels;
}

// Runs `top_step` (luma and chroma of the top row) on every 32-pixel block from `first` to
// `end`, and writes the luma of the row below in the same pass: two memory streams at once keep
// more of the frame in flight.
template <typename Rows, typename TopStep>
inline void for_each_block(const Rows& rows, uint32_t first, uint32_t end, const Constants& k, TopStep top_step) {
    if (!rows.bottom) {
        for (uint32_t x = first; x < end; x += kBlockPixels) top_step(x);
        return;
    }
    __m256i below[4];
    for (uint32_t x = first; x < end; x += kBlockPixels) {
        load_pixels(rows.bottom, x, below);
        top_step(x);
        store(rows.y_bottom + x, luma32(below, k));
    }
}

}  // namespace

void convert_row_pair_nv12_avx2(const RowPairNv12& rows, uint32_t first_column, uint32_t width) {
    const Constants k;
    // Vector steps cover whole 32-pixel blocks; the remaining columns go to the scalar form.
    const uint32_t vector_end = vector_end_of(first_column, width);
    __m256i px[4];
    auto top_step = [&](uint32_t x) {
        load_pixels(rows.top, x, px);
        store(rows.y_top + x, luma32(px, k));
        store(rows.uv + x, chroma32(px, k));
    };
    for_each_block(rows, first_column, vector_end, k, top_step);
    if (vector_end < width) convert_row_pair_nv12_scalar(rows, vector_end, width);
}

void convert_row_pair_planar_avx2(const RowPairPlanar& rows, uint32_t first_column, uint32_t width) {
    const Constants k;
    // Within each half: U U U U U U U U V V V V V V V V from U V pairs.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                           12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const uint32_t vector_end = vector_end_of(first_column, width);
    __m256i px[4];
    auto top_step = [&](uint32_t x) {
        load_pixels(rows.top, x, px);
        store(rows.y_top + x, luma32(px, k));
        // U of blocks 0-7, V 0-7 | U 8-15, V 8-15, then U 0-15 | V 0-15.
        const __m256i uv = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(chroma32(px, k), split),
                                                    _MM_SHUFFLE(3, 1, 2, 0));
        store_half(rows.u + x / 2, _mm256_castsi256_si128(uv));
        store_half(rows.v + x / 2, _mm256_extracti128_si256(uv, 1));
    };
    for_each_block(rows, first_column, vector_end, k, top_step);
    if (vector_end < width) convert_row_pair_planar_scalar(rows, vector_end, width);
}

}  // namespace lumenfold::encoder
