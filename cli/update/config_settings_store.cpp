/*
 * Adapts the settings file to UpdateSettingsStore. Both operations capture the file path by value
 * and reopen the file on every call, so no cached copy can go stale. Saving reloads the file,
 * changes only the two update members, and writes the whole file back.
 */
#include "cli/update/config_settings_store.h"

#include "common/config/config.h"

namespace lumenfold::update {

UpdateSettingsStore config_settings_store(const std::filesystem::path& config_file) {
    return UpdateSettingsStore{
        .load =
            [config_file] {
                const config::Config loaded = config::load_config_from(config_file);
                return UpdateSettings{.manifest_url = loaded.update_manifest_url, .allow_insecure_urls = loaded.allow_insecure_update_urls};
            },
        .save = [config_file](const UpdateSettings& settings) -> Result<void> {
            config::Config loaded = config::load_config_from(config_file);
            loaded.update_manifest_url = settings.manifest_url;
            loaded.allow_insecure_update_urls = settings.allow_insecure_urls;
            return config::save_config_to(loaded, config_file);
        }};
}

// The path comes from config::config_path().
UpdateSettingsStore config_settings_store() { return config_settings_store(config::config_path()); }

}  // namespace lumenfold::update
