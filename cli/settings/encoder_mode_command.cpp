// "enc [auto|hw|sw]": show or set the encoder mode.
#include <fmt/format.h>

#include "cli/settings/device_entries.h"
#include "cli/settings/encoder_status_file.h"
#include "cli/settings/settings_commands.h"
#include "cli/shell/style.h"
#include "common/text/text.h"
#include "daemon/encoder/encoder.h"

namespace lumenfold::cli {
namespace {

// An explicit "sw"/"software" or "hw"/"hardware" mode decides alone; any other stored mode, such
// as "auto", is judged from the status file, so an unreadable file ("Unknown") shows Hardware
// Encoding.
void show_encoder_mode(const ShellEnv& env) {
    const auto settings = config::load_config();
    const std::string& mode = settings.encoder_mode;
    bool software = false;
    if (mode == "sw" || mode == "software") software = true;
    else if (mode == "hw" || mode == "hardware") software = false;
    else software = is_software_encoder_status(read_encoder_status(env));
    style::say(env.o(), style::kBold, software ? "Software Encoding" : "Hardware Encoding");
}

}  // namespace

void encoder_mode_command(const ShellEnv& env, const Arguments& args) {
    auto& out = env.o();
    // Bare "enc" or an empty argument only shows the mode; a given argument is trimmed and
    // lower-cased, so " SW " stores "sw".
    if (!args || args->empty()) return show_encoder_mode(env);
    const std::string requested = text::to_lower(text::trim(*args));
    std::string mode;
    if (requested == "auto") {
        mode = "auto";
    } else if (requested == "sw" || requested == "software") {
        mode = "sw";
    } else if (requested == "hw" || requested == "hardware") {
        // Asking for hardware probes NVENC and VA-API first; when neither is found the command
        // returns before loading settings, so the stored mode stays as it was.
        const auto hardware = encoder::Encoder::detect_hardware_capabilities();
        if (!hardware.nvenc && !hardware.vaapi) {
            style::say(out, style::kRed, "Hardware encoding is not available on this system.");
            out << "Please ensure you have the appropriate drivers installed:\n"
                << "- For Intel/AMD: Ensure 'mesa-va-drivers' or similar is installed.\n"
                << "- For NVIDIA: Ensure the proprietary driver and NVENC support are installed.\n"
                << "\nFalling back to software encoding. Command aborted.\n";
            return;
        }
        mode = "hw";
    } else {
        return style::say(out, style::kRed, fmt::format("Invalid encoder mode '{}'. Use: auto, hw, sw", requested));
    }

    auto settings = config::load_config();
    settings.encoder_mode = mode;
    // The entry comes from the stored active model through config::find_device, not from ADB or
    // the case-blind lookup, and no entry is created when it is missing.
    if (!settings.active_device_model.empty())
        if (auto* entry = config::find_device(settings, settings.active_device_model)) entry->encoder_mode = mode;
    if (auto saved = config::save_config(settings); !saved) return style::say(out, style::kBold, "Failed to save config: " + saved.error().message);
    out << "Encoder mode set to: " << style::paint(style::kBold, mode) << "\n";
    // Rewritten only after a successful save, so a failed save leaves the file alone.
    update_status_file_from_config(env, settings);
    style::say(out, style::kGrey, "Applying changes...");
}

}  // namespace lumenfold::cli
