/*
 * Rounds capture sizes down to a multiple of a quantum derived from the display scale: the scale
 * is approximated by the closest fraction with a denominator up to 16, and the quantum is lcm(8,
 * reduced numerator), so the quantum is at least 8.
 */
#include "common/geometry/capture_size.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace lumenfold::geometry {
namespace {

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Half away from zero, saturated to the unsigned 32-bit range.
std::uint64_t round_saturated(double value) {
    const double rounded = std::round(value);
    // Negative values, zero and NaN all give 0.
    if (!(rounded > 0.0)) return 0;
    if (rounded >= static_cast<double>(kMaxU32)) return kMaxU32;
    return static_cast<std::uint64_t>(rounded);
}

std::uint32_t quantum_for_scale(float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f) return 8;
    const double target = scale;
    // The denominator-1 candidate is the starting best; only a strictly smaller error replaces it,
    // so the smallest denominator wins a tie. Scale 1.5: d=1 gives 2 (error 0.5), d=2 gives 3/2
    // (error 0).
    std::uint64_t best_numerator = std::max<std::uint64_t>(round_saturated(target), 1);
    std::uint64_t best_denominator = 1;
    double best_error = std::fabs(target - static_cast<double>(best_numerator));
    for (std::uint64_t denominator = 1; denominator <= 16; ++denominator) {
        const std::uint64_t numerator =
            std::max<std::uint64_t>(round_saturated(target * static_cast<double>(denominator)), 1);
        const double error = std::fabs(target - static_cast<double>(numerator) / static_cast<double>(denominator));
        if (error < best_error) {
            best_error = error;
            best_numerator = numerator;
            best_denominator = denominator;
        }
    }
    // 3/2 reduces to 3, quantum lcm(8, 3) = 24; 1.25 becomes 5/4, quantum 40.
    const std::uint64_t reduced = std::max<std::uint64_t>(best_numerator / std::gcd(best_numerator, best_denominator), 1);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::lcm<std::uint64_t>(8, reduced), 1, kMaxU32));
}

std::uint32_t quantize(std::uint32_t value, std::uint32_t quantum) {
    // Above the quantum: down to a multiple, never below one quantum (1366 at 24 gives 1344).
    // Otherwise the 8 grid with a floor of 8: 20 at quantum 24 gives 16.
    if (value > quantum && quantum >= 2) return std::clamp(value - value % quantum, quantum, value);
    if (value <= 8) return 8;
    return value - value % 8;
}

}  // namespace

DisplaySize quantize_capture_size_for_scale(std::uint32_t width, std::uint32_t height, float scale) {
    const std::uint32_t quantum = quantum_for_scale(scale);
    return {quantize(width, quantum), quantize(height, quantum)};
}

}  // namespace lumenfold::geometry
