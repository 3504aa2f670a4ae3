// "client extend" / "client mirror".
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"

namespace lumenfold::cli {

// Sets the global mode and, when ADB reports a model with a case-blind entry, that entry as well;
// no new entry is ever appended, and without a device only the global value changes.
void client_display_mode_command(const ShellEnv& env, const std::string& mode) {
    auto settings = config::load_config();
    settings.display_mode = mode;
    if (const auto model = get_raw_device_model())
        if (auto* entry = find_device_case_blind(settings, *model)) entry->display_mode = mode;
    const std::string done = fmt::format("Success: Display mode set to {}. ", mode);
    save_and_report(env, settings, style::kBold, done + "Applying dynamically...", done + "Settings will apply when daemon starts.");
}

}  // namespace lumenfold::cli
