#pragma once
// update-state.json: which daemon version is installed and where the two linked images are.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace lumenfold::update {

struct UpdateState {
    std::optional<std::string> version;
    std::optional<std::string> current;
    std::optional<std::string> previous;
    std::optional<std::uint64_t> updated_at;  // Unix seconds of the last switch

    bool operator==(const UpdateState&) const = default;
};

// A missing, unreadable or malformed file reads as all fields absent.
UpdateState read_update_state(const std::filesystem::path& data_dir);

// Written whole (two-space indentation, fixed key order) through a temporary file and a rename,
// so a crash never leaves half a file.
Result<void> write_update_state(const std::filesystem::path& data_dir, const UpdateState& state);

// The state's version when not blank, else the shell's own version (version::build_version).
std::string current_version(const std::filesystem::path& data_dir);
std::string current_version();  // in the data directory of this environment

// Seconds since 1970, 0 for a clock set before it.
std::uint64_t unix_now_secs();

}  // namespace lumenfold::update
