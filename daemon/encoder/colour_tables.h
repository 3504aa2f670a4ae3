#pragma once
// BT.601 limited-range coefficients (8-bit fixed point, scaled by 256) and the lookup tables built from them.
//   Y = ((66 R + 129 G +  25 B + 128) >> 8) +  16
//   U = ((-38 R - 74 G + 112 B + 128) >> 8) + 128
//   V = ((112 R - 94 G -  18 B + 128) >> 8) + 128
// The shift rounds towards minus infinity; results stay within 16-235 (Y) and 16-240 (U, V).
#include <cstdint>

namespace lumenfold::encoder {

inline constexpr int kYFromR = 66, kYFromG = 129, kYFromB = 25;
inline constexpr int kUFromR = -38, kUFromG = -74, kUFromB = 112;
inline constexpr int kVFromR = 112, kVFromG = -94, kVFromB = -18;
inline constexpr int kRounding = 128;
inline constexpr int kLumaOffset = 16;
inline constexpr int kChromaOffset = 128;

// Entry i of each table is coefficient × i; the rounding term is folded into one table per output.
struct ColourTables {
    int32_t y_from_r[256];
    int32_t y_from_g[256];  // + rounding
    int32_t y_from_b[256];
    int32_t u_from_r[256];
    int32_t u_from_g[256];  // + rounding
    int32_t u_from_b[256];
    int32_t v_from_r[256];  // + rounding
    int32_t v_from_g[256];
    int32_t v_from_b[256];
};

const ColourTables& colour_tables();

}  // namespace lumenfold::encoder
