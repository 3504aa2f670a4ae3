// "client preset": store the recommended profile for the connected device.
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/profiles/device_profiles.h"

namespace lumenfold::cli {

// Refuses to run without both a connected model and an entry found by config::find_device, because
// the recommendation is computed from that entry; nothing is saved in either refusal.
void client_preset_command(const ShellEnv& env) {
    auto& out = env.o();
    const auto model = get_raw_device_model();
    if (!model) return style::say(out, style::kRed, "Error: No Android device detected via ADB. Connect a device first.");
    auto settings = config::load_config();
    auto* entry = config::find_device(settings, *model);
    if (!entry) return style::say(out, style::kRed, fmt::format("Error: Connected device '{}' not found in config cache. Run a connection first.", *model));

    const auto profile = profiles::get_recommendation(*entry);
    style::say(out, style::kBold,
               fmt::format("Applying recommended preset for device '{}': {}x{} @ {}Hz (scale: {:.2f})", *model, profile.width, profile.height, profile.fps,
                           profile.scale));
    // Each profile value goes to the global setting and the entry alike, so both describe the same
    // mode afterwards, and the entry is marked as using the automatic profile.
    entry->width = settings.client_width = profile.width;
    entry->height = settings.client_height = profile.height;
    entry->fps = settings.fps = profile.fps;
    entry->display_scale = settings.display_scale = profile.scale;
    entry->auto_display_profile = true;
    // The final argument replaces the default style of the save error with red.
    save_and_report(env, settings, style::kGreen, "Success: Recommended preset applied. Applying dynamically...",
                    "Success: Recommended preset applied. Settings will apply when daemon starts.", style::kRed);
}

}  // namespace lumenfold::cli
