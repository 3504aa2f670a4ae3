#pragma once
// Distances between two points in client coordinates, which are any 32-bit values a peer sends.
#include <cstdint>

namespace lumenfold::touch_mapping {

// Whether dx² + dy² exceeds `limit_squared`, computed without wrapping for any two points.
bool squared_distance_exceeds(std::uint32_t ax, std::uint32_t ay, std::uint32_t bx, std::uint32_t by,
                              std::uint64_t limit_squared);

}  // namespace lumenfold::touch_mapping
