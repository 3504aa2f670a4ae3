#include "common/version/version.h"

// The build sets LUMENFOLD_BUILD_VERSION for this file alone, so a new version rebuilds one file.
#ifndef LUMENFOLD_BUILD_VERSION
#error "LUMENFOLD_BUILD_VERSION must be defined by the build"
#endif

namespace lumenfold::version {

std::string_view build_version() { return LUMENFOLD_BUILD_VERSION; }

}  // namespace lumenfold::version
