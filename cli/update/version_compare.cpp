/*
 * Compares versions by their runs of decimal digits and ignores every other character. Missing
 * trailing parts count as 0, so 1.2 equals 1.2.0. A suffix adds a part: 1.2.0-rc1 gives [1,2,0,1],
 * which counts as newer than 1.2.0.
 */
#include "cli/update/version_compare.h"

#include <algorithm>
#include <charconv>

namespace lumenfold::update {

std::vector<std::uint64_t> version_numbers(std::string_view version) {
    std::vector<std::uint64_t> numbers;
    std::size_t i = 0;
    while (i < version.size()) {
        if (version[i] < '0' || version[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < version.size() && version[i] >= '0' && version[i] <= '9') ++i;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(version.data() + start, version.data() + i, value);
        (void)end;
        // A run too large for 64 bits counts as 0.
        numbers.push_back(error == std::errc() ? value : 0);
    }
    return numbers;
}

bool version_is_newer(std::string_view candidate, std::string_view installed) {
    const auto a = version_numbers(candidate);
    const auto b = version_numbers(installed);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint64_t left = i < a.size() ? a[i] : 0;
        const std::uint64_t right = i < b.size() ? b[i] : 0;
        if (left != right) return left > right;
    }
    // Equal versions return false.
    return false;
}

}  // namespace lumenfold::update
