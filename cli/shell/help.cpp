/*
 * Builds the shell's help text from a fixed table of sections, each a heading with rows of command
 * and description. sections() rebuilds the table on every call, filling the update-check row from
 * the vendor domain constant. help_text() walks the table in order, painting each heading cyan and
 * padding each command to a 21-character bold column before its grey description. Table order is
 * the printed order, so a row appears exactly where it is placed in its section.
 */
#include "cli/shell/help.h"

#include <fmt/format.h>
#include <vector>

#include "cli/shell/style.h"
#include "cli/update/update_endpoints.h"

namespace lumenfold::cli {
namespace {

// One printed row of the help text.
struct HelpEntry {
    // Each command is a string literal, so the view stays valid after the table is returned.
    std::string_view command;  // the bold column
    // An owning string rather than a view, because the update-check description is formatted at
    // run time.
    std::string description;   // the grey text, starting with "- "
};

// One titled group of rows; the heading is printed in cyan above its entries.
struct HelpSection {
    std::string_view heading;
    std::vector<HelpEntry> entries;
};

// Rebuilt on every call rather than kept static; the only text computed here is the update-check
// row, which has the domain filled in.
std::vector<HelpSection> sections() {
    return {
        {"General:",
         {
             {"status", "- Show current system status (mode, resolution, device, etc.)"},
             {"codec", "- Show or change the video codec preference (auto, hevc, h264)"},
             {"recom", "- Show all remembered devices with their settings recommendations"},
             {"cache", "- Show all remembered devices and their settings"},
             {"cache clear", "- Remove all remembered devices and preferences"},
             {"version", "- Show CLI and installed daemon versions"},
             {"update --check", fmt::format("- Check {} for a daemon update", update::kVendorWebDomain)},
             {"update", "- Download, verify, and install the newest daemon AppImage"},
             {"update url [URL]", "- Show, set, or clear the update manifest URL"},
             {"rollback", "- Switch back to the previous daemon AppImage"},
             {"exit / quit", "- Exit this shell; daemon state is left unchanged"},
         }},
        {"Daemon Management:",
         {
             {"daemon", "- Show daemon status (user service, running state, resource usage)"},
             {"daemon start", "- Start the daemon without sudo"},
             {"daemon stop", "- Stop the daemon without sudo"},
             {"daemon restart", "- Restart the daemon without sudo"},
             {"daemon enable", "- Enable the user service at login"},
             {"daemon disable", "- Disable the user service at login"},
         }},
        {"Connection:",
         {
             {"connect <IP>", "- Set persistent WiFi IP for connection when USB is offline"},
             {"devices", "- List the WiFi devices that may stream and those waiting for approval"},
             {"devices approve <n>", "- Let waiting WiFi device <n> (its number or model) stream"},
             {"devices forget <m>", "- Withdraw the WiFi approval of model <m>"},
         }},
        {"Client App Control:",
         {
             {"client install", "- Install Android client APK to connected device"},
             {"client start", "- Start the Android client app"},
             {"client stop", "- Stop the Android client app"},
             {"client restart", "- Restart the Android client app"},
         }},
        {"Client Display Settings:",
         {
             {"client preset", "- Apply the recommended setting for the connected device"},
             {"client width <px>", "- Set display width (height is calculated to match ratio/orientation)"},
             {"client hz <rate>", "- Set virtual display refresh rate in Hz / target streaming FPS (default: 60)"},
             {"client scale <factor>", "- Set display scale factor (e.g. 1.0, 1.5, 2.0)"},
             {"client latency <ms>", "- Set latency write-timeout threshold in milliseconds (default: 25)"},
             // This column is one wider than the others: its command fills 21 characters.
             {"client quality <1-25> ", "- Set video encoding preset (1=Low Latency, 25=High Quality) (default: 1)"},
             {"client extend", "- Set display mode to extend (default)"},
             {"client mirror", "- Set display mode to mirror"},
         }},
    };
}

}  // namespace

// Example row: "client hz <rate>" has 16 characters, so {:<21} adds 5 blanks before the
// description. The colour codes sit outside the padded field, so they do not use up any of the
// width.
std::string help_text() {
    // Starts with the title line and "Available commands:". Each section is then preceded by an
    // empty line, which separates the groups.
    std::string out = style::paint(style::kCyan, "LumenFold CLI Controller") + "\nAvailable commands:\n";
    for (const auto& section : sections()) {
        out += "\n  " + style::paint(style::kCyan, section.heading) + "\n";
        for (const auto& entry : section.entries)
            out += fmt::format("    {}{:<21}{}{}\n", style::kBold, entry.command, style::kReset, style::paint(style::kGrey, entry.description));
    }
    // The last row also ends in a line feed, like every other line.
    return out;
}

}  // namespace lumenfold::cli
