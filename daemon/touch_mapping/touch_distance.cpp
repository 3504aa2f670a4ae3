#include "daemon/touch_mapping/touch_distance.h"

namespace lumenfold::touch_mapping {
namespace {

std::uint64_t difference(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool squared_distance_exceeds(std::uint32_t ax, std::uint32_t ay, std::uint32_t bx, std::uint32_t by,
                              std::uint64_t limit_squared) {
    // Each square is below 2^64; comparing each on its own first keeps their sum from wrapping.
    const std::uint64_t dx2 = difference(ax, bx) * difference(ax, bx);
    const std::uint64_t dy2 = difference(ay, by) * difference(ay, by);
    if (dx2 > limit_squared || dy2 > limit_squared) return true;
    return dx2 + dy2 > limit_squared;
}

}  // namespace lumenfold::touch_mapping
