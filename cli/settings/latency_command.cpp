// "client latency [ms]": show or set the slow-write threshold.
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// Shows the connected model's own threshold when config::find_device has an entry for it, else the
// global threshold marked Default, or the global one alone when no device answers.
void show_latency(const ShellEnv& env) {
    auto settings = config::load_config();
    const auto model = get_raw_device_model();
    if (!model)
        return style::say(env.o(), style::kBold, fmt::format("Current default latency threshold: {} ms (No device connected)", settings.latency_threshold_ms));
    if (const auto* entry = config::find_device(settings, *model))
        return style::say(env.o(), style::kBold, fmt::format("Current latency threshold for connected device '{}': {} ms", *model, entry->latency_threshold_ms));
    style::say(env.o(), style::kBold, fmt::format("Current latency threshold for connected device '{}': {} ms (Default)", *model, settings.latency_threshold_ms));
}

}  // namespace

void client_latency_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    if (!args || args->empty()) return show_latency(env);
    // Only a whole unsigned decimal is accepted, so "250ms", "-5" and "1.5" all give the same
    // error.
    const auto value = parse_unsigned<std::uint64_t>(text::trim(*args));
    if (!value) return style::say(out, style::kBold, "Error: Invalid latency value. Must be an integer in milliseconds.");

    auto settings = config::load_config();
    settings.latency_threshold_ms = *value;
    const auto model = get_raw_device_model();
    const std::string name = model.value_or("");
    // Besides the threshold, a new entry made here turns the automatic profile on and takes preset
    // 1, where the shell defaults give the user's own choice and preset 15.
    auto fresh = shell_new_device_values();
    fresh.latency_threshold_ms = *value;
    fresh.auto_display_profile = true;
    fresh.encoder_preset = 1;
    // The global threshold is changed first and saved in every case; without a connected model the
    // warning replaces the per-device message, and an existing entry is matched case-blind.
    store_device_setting(env, settings, model,
                         {.update = [&](config::DeviceSetting& entry) { entry.latency_threshold_ms = *value; },
                          .new_entry = fresh,
                          .updating = fmt::format("Updating latency threshold for recognized device '{}' to {} ms...", name, *value),
                          .saved_new = fmt::format("Saved new device '{}' preference with {} ms latency threshold...", name, *value)},
                         "Warning: No connected device. Saved latency threshold globally only.",
                         fmt::format("Success: Latency threshold set to {} ms. ", *value), "Applying dynamically...");
}

}  // namespace lumenfold::cli
