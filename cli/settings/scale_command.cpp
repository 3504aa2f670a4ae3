// "client scale [factor]": show or set the display scale, snapped to quarters.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

void show_scale(const ShellEnv& env) {
    auto settings = config::load_config();
    const auto model = get_raw_device_model();
    if (!model) return style::say(env.o(), style::kBold, fmt::format("Current default display scale: {:.2f} (No device connected)", settings.display_scale));
    if (const auto* entry = config::find_device(settings, *model))
        return style::say(env.o(), style::kBold, fmt::format("Current display scale for connected device '{}': {:.2f}", *model, entry->display_scale));
    // A connected model without an entry is shown a fixed 1.00, not the global scale.
    style::say(env.o(), style::kBold, fmt::format("Current display scale for connected device '{}': 1.00 (Default)", *model));
}

// After an optional '+', the whole text must be one finite number for std::from_chars, so "1e0"
// and "-2" parse while "1.5x", "inf" and "nan" are refused.
std::optional<double> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void client_scale_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    if (!args || args->empty()) return show_scale(env);
    const auto requested = parse_decimal(text::trim(*args));
    if (!requested) return style::say(out, style::kBold, "Error: Invalid scale value. Must be a decimal number (e.g. 1.5).");

    // Rounded to the nearest quarter, then held to 0.25 through 4: 1.3 becomes 1.25 with a
    // warning, 1.26 becomes 1.25 silently, and -2 becomes 0.25.
    double scale = std::clamp(std::round(4.0 * *requested) / 4.0, 0.25, 4.0);
    // Within 0.01 of a quarter snaps silently. The decimal input is not exact in binary (1.26 - 1.25
    // is a hair above 0.01), so the bound carries a margin far below any typed digit.
    constexpr double kSilentSnap = 0.01 + 1e-9;
    if (std::abs(scale - *requested) > kSilentSnap)
        style::say(out, style::kYellow, fmt::format("Warning: Scale {} is not perfectly supported. Snapping to {}.", *requested, scale));

    auto settings = config::load_config();
    const auto model = get_raw_device_model();
    // The logical-size cap is applied only when ADB reports a model with a case-blind entry, using
    // that entry's stored width and height.
    if (auto* entry = model ? find_device_case_blind(settings, *model) : nullptr) {
        // GNOME refuses logical sizes below about 640x480; the cap applies on every desktop.
        const double w = entry->width, h = entry->height;
        if (w / scale < 640.0 || h / scale < 480.0) {
            // The largest quarter keeping both logical sides at or above 640x480, but not under
            // 0.25: 1280x800 at scale 2 gives 640x400, so min(2, 1.67) times 4 floors to 6 and the
            // scale becomes 1.5.
            const double largest = std::max(0.25, std::floor(4.0 * std::min(w / 640.0, h / 480.0)) / 4.0);
            // The cap only lowers the scale; when the largest allowed quarter is not below the
            // request, the request stands.
            if (largest < scale) {
                style::say(out, style::kYellow,
                           fmt::format("Warning: Scale {} makes logical size too small ({}x{}). GNOME requires minimum ~640x480. Capping scale to {}.", scale,
                                       static_cast<std::uint64_t>(w / scale), static_cast<std::uint64_t>(h / scale), largest));
                scale = largest;
            }
        }
    }
    // Settings keep a float, while the messages print the double rounded to two places.
    const auto stored = static_cast<float>(scale);
    settings.display_scale = stored;
    const std::string name = model.value_or("");
    auto fresh = shell_new_device_values();
    fresh.display_scale = stored;
    // A new entry takes the shell defaults with only the scale replaced, while an existing one is
    // switched off the automatic profile.
    store_device_setting(env, settings, model,
                         {.update =
                              [&](config::DeviceSetting& entry) {
                                  entry.display_scale = stored;
                                  entry.auto_display_profile = false;
                              },
                          .new_entry = fresh,
                          .updating = fmt::format("Updating display scale for recognized device '{}' to {:.2f}...", name, scale),
                          .saved_new = fmt::format("Saved new device '{}' preference with {:.2f} display scale...", name, scale)},
                         "Warning: No connected device. Saved display scale globally only.",
                         fmt::format("Success: Display scale set to {:.2f}. ", scale), "Applying dynamically...");
}

}  // namespace lumenfold::cli
