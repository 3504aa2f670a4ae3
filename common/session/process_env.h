#pragma once
// This process's own environment, as the session probes read it.
#include <cstdlib>
#include <optional>
#include <string>

#include "common/text/text.h"

namespace lumenfold::session {

// The variable trimmed; nothing when unset or empty after trimming.
inline std::optional<std::string> own_env_trimmed(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string trimmed = text::trimmed(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace lumenfold::session
