// "client hz [rate [model]]" (also "client fps"): show or set the refresh rate.
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// With an entry the stored rate and its maximum are shown; for a connected model without one the
// text is a fixed 60 Hz, not the global rate, which appears only when no device answers.
void show_refresh_rate(const ShellEnv& env) {
    auto settings = config::load_config();
    const auto model = get_raw_device_model();
    if (!model) return style::say(env.o(), style::kBold, fmt::format("Current default refresh rate: {} Hz (No device connected)", settings.fps));
    if (const auto* entry = config::find_device(settings, *model))
        return style::say(env.o(), style::kBold,
                          fmt::format("Current refresh rate for connected device '{}': {} Hz (Max capability: {} Hz)", *model, entry->fps, entry->max_fps));
    style::say(env.o(), style::kBold, fmt::format("Current refresh rate for connected device '{}': 60 Hz (Default)", *model));
}

}  // namespace

void client_hz_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    if (!args || args->empty()) return show_refresh_rate(env);
    const auto words = text::words(*args);
    if (words.empty()) return style::say(out, style::kBold, "Error: Refresh rate is required. Usage: client hz <rate> [device_model]");
    auto parsed = parse_unsigned<std::uint32_t>(words[0]);
    if (!parsed) return style::say(out, style::kBold, "Error: Invalid refresh rate value. Must be an integer (e.g. 60, 90, 120).");
    std::uint32_t rate = *parsed;
    // The range check follows parsing, so "0" and "300" both fail here, while "60hz" fails in the
    // parse.
    if (rate < 10 || rate > 240) return style::say(out, style::kBold, "Error: Refresh rate (Hz) must be between 10 and 240");

    // Only the second word is the model, so later words are dropped, unlike client quality, which
    // joins them all.
    const std::optional<std::string> model = words.size() > 1 ? std::optional<std::string>(std::string(words[1])) : get_raw_device_model();
    if (!model)
        return style::say(out, style::kRed,
                          fmt::format("Error: No Android device detected. Connect a device first, or specify the model name: client hz {} <model_name>", rate));

    auto settings = config::load_config();
    auto* entry = find_device_case_blind(settings, *model);
    // A zero max_fps means no known cap. With a stored maximum of 120, asking for 144 warns and
    // uses 120 for both the global rate and the entry; a model without an entry is not capped.
    if (entry && entry->max_fps != 0 && entry->max_fps < rate) {
        style::say(out, style::kYellow, fmt::format("Warning: Refresh rate {} Hz exceeds device '{}' maximum capability of {} Hz. Capping to {} Hz.", rate,
                                                    *model, entry->max_fps, entry->max_fps));
        rate = entry->max_fps;
    }
    settings.fps = rate;
    auto fresh = shell_new_device_values();
    // A new entry takes the shell defaults, including their 240 Hz capability, with only the rate
    // replaced.
    fresh.fps = rate;
    // The empty warning is never said because a model is always known here.
    store_device_setting(env, settings, model,
                         {.update =
                              [&](config::DeviceSetting& stored) {
                                  stored.fps = rate;
                                  // Setting a rate by hand marks the entry as the user's own
                                  // choice rather than the automatic profile.
                                  stored.auto_display_profile = false;
                              },
                          .new_entry = fresh,
                          .updating = fmt::format("Updating refresh rate for recognized device '{}' to {} Hz...", *model, rate),
                          .saved_new = fmt::format("Saved new device '{}' preference with {} Hz refresh rate...", *model, rate)},
                         "", fmt::format("Success: Refresh rate set to {} Hz for device '{}'. ", rate, *model), "Reconnecting client to apply...");
}

}  // namespace lumenfold::cli
