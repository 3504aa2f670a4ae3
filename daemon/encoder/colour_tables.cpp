/*
 * Builds the nine per-channel lookup tables once at compile time and hands out that single shared
 * copy; entry i holds a coefficient times channel value i.
 */
#include "daemon/encoder/colour_tables.h"

namespace lumenfold::encoder {
namespace {

constexpr ColourTables build_tables() {
    ColourTables t{};
    for (int i = 0; i < 256; ++i) {
        t.y_from_r[i] = kYFromR * i;
        // Adding 128 to one table per output rounds the three-term sum before the shift.
        t.y_from_g[i] = kYFromG * i + kRounding;
        t.y_from_b[i] = kYFromB * i;
        t.u_from_r[i] = kUFromR * i;
        t.u_from_g[i] = kUFromG * i + kRounding;
        t.u_from_b[i] = kUFromB * i;
        t.v_from_r[i] = kVFromR * i + kRounding;
        t.v_from_g[i] = kVFromG * i;
        t.v_from_b[i] = kVFromB * i;
    }
    return t;
}

constexpr ColourTables kTables = build_tables();

}  // namespace

const ColourTables& colour_tables() { return kTables; }

}  // namespace lumenfold::encoder
