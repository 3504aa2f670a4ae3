/*
 * Reads and writes the update state file in the data folder and derives the installed version from
 * it. Reading is lenient: any failure gives a state with every field absent, which current_version
 * turns into the build version. Writing always emits all four keys, with absent ones written as
 * null, which read_update_state reads back as absent.
 */
#include "cli/update/update_state.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/update/data_dir.h"
#include "common/config/atomic_file.h"
#include "common/session/user_files.h"
#include "common/text/text.h"
#include "common/version/version.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

namespace {

// A member is null/absent or of its exact type; any other type makes the whole file unreadable.
template <typename T>
bool read_member(const nlohmann::json& object, const char* key, std::optional<T>& into) {
    const auto found = object.find(key);
    // An absent or null member is not an error and leaves the target empty.
    if (found == object.end() || found->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    } else {
        // Apart from strings, this is only used with std::uint64_t here, so a negative or
        // fractional updated_at makes the file unreadable.
        if (!found->is_number_unsigned()) return false;
    }
    into = found->get<T>();
    return true;
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

UpdateState read_update_state(const fs::path& data_dir) {
    const auto content = session::read_as_owner_of_tree(update_state_path(data_dir));
    // A missing file or a failed read gives the empty state.
    if (!content) return {};
    const auto parsed = nlohmann::json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    UpdateState state;
    // One bad member discards the whole file instead of keeping the members that were good.
    if (!read_member(parsed, "version", state.version) || !read_member(parsed, "current", state.current) ||
        !read_member(parsed, "previous", state.previous) || !read_member(parsed, "updated_at", state.updated_at))
        return {};
    return state;
}

Result<void> write_update_state(const fs::path& data_dir, const UpdateState& state) {
    nlohmann::ordered_json document;
    document["version"] = or_null(state.version);
    document["current"] = or_null(state.current);
    document["previous"] = or_null(state.previous);
    document["updated_at"] = or_null(state.updated_at);
    std::string text;
    try {
        // With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of throwing;
        // any other json exception still ends in the catch.
        text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }

    return session::as_owner_of_tree(data_dir, [&]() -> Result<void> {
        std::error_code error;
        // The data folder may not exist yet on a first write; it is created with the owner's
        // rights before the atomic replace.
        fs::create_directories(data_dir, error);
        if (error) return fail(error.message());
        return config::replace_file_atomically(update_state_path(data_dir), text, std::nullopt);
    });
}

std::string current_version(const fs::path& data_dir) {
    const UpdateState state = read_update_state(data_dir);
    // A blank or all-whitespace version falls back to the build version too. A version with spaces
    // around it is returned without trimming.
    if (state.version && !text::trim(*state.version).empty()) return *state.version;
    return std::string(version::build_version());
}

std::string current_version() { return current_version(lumenfold_data_dir()); }

std::uint64_t unix_now_secs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace lumenfold::update
