// "client quality <1-25> [model words...]": the encoder preset.
#include <algorithm>
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {

void client_quality_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    // Arguments are split into words: the first is the level, and any further words name the
    // model.
    const auto words = args ? text::words(*args) : std::vector<std::string_view>{};
    if (words.empty()) return style::say(out, style::kRed, "Error: Quality level is required. Usage: client quality <1-25> [device_model]");
    const auto parsed = parse_unsigned<std::uint8_t>(words[0]);
    if (!parsed) return style::say(out, style::kBold, "Error: Invalid quality value. Must be an integer between 1 and 25.");
    // A level that parses but lies outside 1 to 25 is clamped without a warning: 0 becomes 1 and
    // 40 becomes 25.
    const std::uint8_t level = std::clamp<std::uint8_t>(*parsed, 1, 25);

    // Model names may contain blanks: every remaining word belongs to it.
    std::optional<std::string> model;
    if (words.size() > 1) {
        std::string joined;
        // For "20 Tab Pro 11" the model becomes "Tab Pro 11", the words rejoined with single
        // blanks.
        for (std::size_t i = 1; i < words.size(); ++i) joined += (i > 1 ? " " : "") + std::string(words[i]);
        model = joined;
    } else {
        // With no model words the model comes from ADB; with neither, the command stops before
        // loading settings.
        model = get_raw_device_model();
    }
    if (!model)
        return style::say(out, style::kRed,
                          fmt::format("Error: No Android device detected. Connect a device first, or specify the model name: client quality {} <model_name>", level));

    auto settings = config::load_config();
    settings.encoder_preset = level;
    auto fresh = shell_new_device_values();
    fresh.encoder_preset = level;
    // A new entry differs from the shell defaults only in its preset, and the empty warning is
    // never said, since a model is always present by this point.
    store_device_setting(env, settings, model,
                         {.update = [&](config::DeviceSetting& entry) { entry.encoder_preset = level; },
                          .new_entry = fresh,
                          .updating = fmt::format("Updating quality setting for recognized device '{}' to {}...", *model, level),
                          .saved_new = fmt::format("Saved new device '{}' preference with quality setting {}...", *model, level)},
                         "", fmt::format("Success: Quality set to {} for device '{}'. ", level, *model), "Reconnecting client to apply...");
}

}  // namespace lumenfold::cli
