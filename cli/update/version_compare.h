#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumenfold::update {

// The runs of decimal digits in order; every other character separates ("v1.2.10-rc3" gives
// 1, 2, 10, 3). A run too large for 64 bits counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// True when the candidate's numbers are larger at the first position where the two differ;
// missing positions count as 0, so 1.2 equals 1.2.0.
bool version_is_newer(std::string_view candidate, std::string_view installed);

}  // namespace lumenfold::update
