#pragma once
// The settings file narrowed to the members the updater reads and writes.
#include <filesystem>

#include "cli/update/update_context.h"

namespace lumenfold::update {

// Loads the whole file at every call and saves it whole, so its other members survive.
UpdateSettingsStore config_settings_store(const std::filesystem::path& config_file);
// The desktop user's config.json.
UpdateSettingsStore config_settings_store();

}  // namespace lumenfold::update
