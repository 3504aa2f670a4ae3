#pragma once
#include <string>
#include <string_view>

namespace lumenfold::cli {

// The vendor's web site, named by the "update --check" help line.
inline constexpr std::string_view kVendorDomain = "lumenfold.app";

// The full help text, colour codes included, each line ending in a line feed.
std::string help_text();

}  // namespace lumenfold::cli
