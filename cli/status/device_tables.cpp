// "cache", "cache clear" and "recom": the remembered devices.
#include <fmt/format.h>
#include <string>

#include "cli/shell/style.h"
#include "cli/status/status_commands.h"
#include "common/config/config.h"
#include "common/profiles/device_profiles.h"

namespace lumenfold::cli {

// Loads the settings afresh on each call and prints one row per remembered device, in the order
// the settings list them; nothing is written back.
void cache_command(const ShellEnv& env) {
    auto& out = env.o();
    const auto settings = config::load_config();
    // An empty device list prints only this yellow line, with no header or separator.
    if (settings.devices.empty()) return style::say(out, style::kYellow, "No remembered devices in cache.");
    style::say(out, style::kCyan, "Remembered Devices:");
    out << fmt::format("{:<24} {:<18} {:<14} {:<8} {:<8}\n", "Device Model", "Last IP", "Resolution", "Hz", "Latency");
    out << std::string(80, '-') << "\n";
    // Width and height are joined into one string first, so the pair is padded as a single
    // 14-column field, e.g. "1920x1200" followed by five blanks; the Hz and latency values carry
    // their own unit text and are not padded.
    for (const auto& device : settings.devices)
        out << fmt::format("{:<24} {:<18} {:<14} {} Hz   {} ms\n", device.model, device.ip, fmt::format("{}x{}", device.width, device.height), device.fps,
                           device.latency_threshold_ms);
}

// Only the device list is emptied; the load and save round trip keeps the other settings members
// as they were.
void cache_clear_command(const ShellEnv& env) {
    auto settings = config::load_config();
    settings.devices.clear();
    // When the save fails, the red error is printed and the success line is skipped.
    if (auto saved = config::save_config(settings); !saved) return style::say(env.o(), style::kRed, "Error clearing cache: " + saved.error().message);
    style::say(env.o(), style::kGreen, "Success: Remembered devices and preferences cleared.");
}

void recom_command(const ShellEnv& env) {
    auto& out = env.o();
    const auto settings = config::load_config();
    if (settings.devices.empty()) return style::say(out, style::kYellow, "No remembered devices in cache.");
    style::say(out, style::kCyan, "Remembered Devices Recommendations:");
    out << fmt::format("{:<20} {:<15} {:<15} {:<15} {:<25}\n", "Device Model", "Last IP", "Max Capabilities", "Net Flow Status", "Recommendation");
    out << std::string(95, '-') << "\n";
    for (const auto& device : settings.devices) {
        // The recommended mode is computed from each stored device record; it is shown but not
        // saved.
        const auto profile = profiles::get_recommendation(device);
        // The status column counts its colour codes, as the header width was chosen with them.
        const std::string flow = device.quality_warning ? style::paint(style::kRed, "CONGESTED") : style::paint(style::kGreen, "HEALTHY");
        // The scale is printed with two decimals, so a profile scale of 1.5 shows as "(s:1.50)"
        // after the recommended width, height and rate.
        out << fmt::format("{:<20} {:<15} {:<15} {:<24} {:<25}\n", device.model, device.ip,
                           fmt::format("{}x{}@{}Hz", device.max_width, device.max_height, device.max_fps), flow,
                           fmt::format("{}x{}@{}Hz (s:{:.2f})", profile.width, profile.height, profile.fps, profile.scale));
    }
}

}  // namespace lumenfold::cli
