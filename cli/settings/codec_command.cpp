// "codec [auto|hevc|h264]": show or set the codec preference.
#include <fmt/format.h>

#include "cli/settings/device_entries.h"
#include "cli/settings/encoder_status_file.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// Prints the saved preference beside the encoder the status file reports, which can differ from
// it.
void show_codec(const ShellEnv& env) {
    auto& out = env.o();
    const auto settings = config::load_config();
    const std::string active = read_encoder_status(env);
    using style::kBold, style::kReset;
    style::say(out, style::kCyan, "Video Codec:");
    out << fmt::format("  {}Preference:{}    {}{}{}\n", kBold, kReset, kBold, settings.video_codec, kReset);
    out << fmt::format("  {}Active Encoder:{} {}{}{}\n", kBold, kReset, kBold, active, kReset);
    style::say(out, kBold, "Options:");
    out << fmt::format("  {}auto{}  - HEVC for hardware, H.264 for software (recommended)\n", kBold, kReset);
    out << fmt::format("  {}hevc{}  - Force HEVC (H.265) always\n", kBold, kReset);
    out << fmt::format("  {}h264{}  - Force H.264 always\n", kBold, kReset);
}

}  // namespace

void codec_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    // No argument, or a blank one, shows the current setting instead of changing it.
    if (!args || args->empty()) return show_codec(env);
    // Input is trimmed and lowercased, so ' HEVC ' is accepted; h265 is taken as another name for
    // hevc.
    std::string codec = text::to_lower(text::trim(*args));
    if (codec == "h265") codec = "hevc";
    if (codec != "auto" && codec != "hevc" && codec != "h264") return style::say(out, style::kRed, fmt::format("Invalid codec '{}'. Use: auto, hevc, h264", codec));

    auto settings = config::load_config();
    settings.video_codec = codec;
    // The codec is also written to the active device's entry, found by exact model name; with no
    // active model or no such entry, only the global value changes.
    if (!settings.active_device_model.empty())
        if (auto* entry = config::find_device(settings, settings.active_device_model)) entry->video_codec = codec;
    if (auto saved = config::save_config(settings); !saved) return style::say(out, style::kRed, "Failed to save config: " + saved.error().message);
    out << "Video codec set to: " << style::paint(style::kBold, codec) << "\n";
    // The status file is rewritten only after a successful save; a failed save returns before it.
    update_status_file_from_config(env, settings);
    style::say(out, style::kGrey, "Applying changes...");
}

}  // namespace lumenfold::cli
