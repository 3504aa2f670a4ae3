// "client width <px> [model]": the height follows the tablet's aspect ratio and orientation.
#include <cmath>
#include <fmt/format.h>

#include "cli/adb/adb.h"
#include "cli/adb/device_info.h"
#include "cli/settings/device_entries.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// Larger over smaller, so the order does not matter: 1920 and 1080 give about 1.78 either way;
// callers rule out a zero side first.
double ratio_of(double a, double b) { return std::max(a, b) / std::min(a, b); }

// Larger side over smaller side from "adb shell wm size" (an override wins over the physical size).
std::optional<double> ratio_from_adb() {
    auto answer = run_adb_target_cmd({"shell", "wm", "size"});
    if (!answer) return std::nullopt;
    const std::string output = answer->stdout_text();
    std::optional<std::string_view> chosen;
    // An "Override size:" line ends the search at once; otherwise the last line containing "size:"
    // is kept, which covers "Physical size:" as well.
    for (auto line : text::lines(output)) {
        if (line.find("Override size:") != std::string_view::npos) {
            chosen = line;
            break;
        }
        if (line.find("Physical size:") != std::string_view::npos || line.find("size:") != std::string_view::npos) chosen = line;
    }
    if (!chosen) return std::nullopt;
    // The part after the first colon is split at the first 'x', so " 1600x2560" gives 1600 and
    // 2560 and a ratio of 1.6.
    const auto value = text::trim(chosen->substr(chosen->find(':') + 1));
    const auto x = value.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_unsigned<std::uint32_t>(text::trim(value.substr(0, x)));
    auto h = parse_unsigned<std::uint32_t>(text::trim(value.substr(x + 1)));
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    return ratio_of(*w, *h);
}

std::uint32_t round_even(double value) {
    // Rounds to the nearest even number, halves away from zero, and never below 2: 1687.5 becomes
    // 1688 and 0.8 becomes 2.
    const double even = std::round(value / 2.0) * 2.0;
    return even < 2.0 ? 2u : static_cast<std::uint32_t>(even);
}

}  // namespace

void client_width_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    // Unlike the other settings commands, bare "client width" prints an error rather than the
    // current value.
    if (!args) return style::say(out, style::kBold, "Error: Width value is required. Usage: client width <pixels>");
    const auto words = text::words(*args);
    if (words.empty()) return style::say(out, style::kBold, "Error: Width value is required. Usage: client width <pixels> [device_model]");
    auto parsed = parse_unsigned<std::uint32_t>(words[0]);
    if (!parsed) return style::say(out, style::kBold, "Error: Invalid width value. Must be an integer.");
    std::uint32_t width = *parsed;
    const std::optional<std::string> model = words.size() > 1 ? std::optional<std::string>(std::string(words[1])) : get_raw_device_model();

    auto settings = config::load_config();
    auto* entry = model ? find_device_case_blind(settings, *model) : nullptr;
    // The ratio comes from the live ADB size first, then the entry's stored size, then the global
    // client size, and is 1.6 when none is known.
    double ratio = 1.6;
    if (auto from_adb = ratio_from_adb()) ratio = *from_adb;
    else if (entry && entry->width > 0 && entry->height > 0) ratio = ratio_of(entry->width, entry->height);
    else if (settings.client_width > 0 && settings.client_height > 0) ratio = ratio_of(settings.client_width, settings.client_height);

    // Orientation comes only from the global client size: when it is taller than wide the height
    // is width times ratio, else width over ratio; width 2560 at 1.6 gives 1600 in landscape.
    const bool portrait = settings.client_width < settings.client_height;
    auto height_for = [&](std::uint32_t w) { return round_even(portrait ? w * ratio : w / ratio); };
    std::uint32_t height = height_for(width);

    if (entry) {
        const std::string& name = *model;
        // Width is capped first and the height recomputed; if the height still exceeds max_height
        // it is capped and the width derived from it, so with ratio 1.6 in landscape, no width cap
        // and max_height 1200, width 2560 ends as 1920x1200.
        if (entry->max_width != 0 && width > entry->max_width) {
            style::say(out, style::kYellow, fmt::format("Warning: Width {} exceeds device '{}' maximum capability of {} width. Capping to {} width.", width, name,
                                                        entry->max_width, entry->max_width));
            width = entry->max_width;
            height = height_for(width);
        }
        if (entry->max_height != 0 && height > entry->max_height) {
            style::say(out, style::kYellow,
                       fmt::format("Warning: Calculated height {} exceeds device '{}' maximum capability of {} height. Capping height to {}.", height, name,
                                   entry->max_height, entry->max_height));
            height = entry->max_height;
            width = round_even(portrait ? height / ratio : height * ratio);
        }
    }

    settings.client_width = width;
    settings.client_height = height;
    const std::string name = model.value_or("");
    // A new entry keeps the global client address and overrides the shell defaults with a fixed 60
    // Hz rate and capability and the automatic profile.
    auto fresh = shell_new_device_values();
    fresh.ip = settings.client_ip;
    fresh.width = width;
    fresh.height = height;
    fresh.fps = 60;
    fresh.max_fps = 60;
    fresh.auto_display_profile = true;
    store_device_setting(env, settings, model,
                         {.update =
                              [&](config::DeviceSetting& stored) {
                                  stored.width = width;
                                  stored.height = height;
                                  // Setting a size by hand marks an existing entry as the user's
                                  // own choice.
                                  stored.auto_display_profile = false;
                              },
                          .new_entry = fresh,
                          .updating = fmt::format("Updated stored resolution for recognized device '{}' to {}x{}", name, width, height),
                          .saved_new = fmt::format("Saved new recognized device '{}' preference: {}x{}", name, width, height)},
                         "Warning: No connected device to store local preference. Saved globally only.",
                         fmt::format("Success: Resolution set to {}x{} (aspect ratio: {:.2f}). ", width, height, ratio), "Reconnecting client to apply...");
}

}  // namespace lumenfold::cli
