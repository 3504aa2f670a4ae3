#pragma once
// The version of this build, shared by both programs (LUMENFOLD_VERSION of the CMake build).
#include <string_view>

namespace lumenfold::version {

// For example "0.2.0".
std::string_view build_version();

}  // namespace lumenfold::version
