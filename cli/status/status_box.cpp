/*
 * Draws the box printed by "status": a tablet outline whose width follows the aspect ratio of the
 * virtual output, with one labelled status value to the right of each outline row. status_command
 * first collects the connection mode, display mode, device name, USB and app state, link speed and
 * saved settings. It then builds the list of labels and walks the 13 outline rows, printing the
 * label that has the same index. The resolution text shown in the box is the same text that sets
 * the outline width. Any label past the last row would not be printed.
 */
#include "cli/status/status_box.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "cli/adb/adb_session.h"
#include "cli/adb/device_info.h"
#include "cli/devices/devices_command.h"
#include "cli/net/host_links.h"
#include "cli/shell/style.h"
#include "cli/status/active_display_mode.h"
#include "cli/status/status_commands.h"
#include "common/config/config.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// This count includes the top and bottom borders, which leaves 11 blank inner rows.
constexpr int kOutlineRows = 13;
// Every row is padded out to this many columns so the labels start at the same column at any
// outline width; the widths from tablet_outline_width, 6 to 28, always fit.
constexpr int kRowColumns = 30;

// The box-drawing pieces are multi-byte UTF-8, so they are repeated by concatenation rather than
// with std::string(count, char).
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// An active WiFi or USB mode reports only that link. Otherwise an attached USB cable is preferred
// over WiFi, and a suffix names the link, e.g. 480 then the category then " (USB)". The fallback
// text is used when the speed query returns nothing.
std::string transfer_speed(const ShellEnv& env, const std::string& mode, bool usb_attached) {
    auto wifi = [](std::string_view suffix, std::string fallback) {
        if (auto speed = get_wifi_link_speed()) return fmt::format("{} Mb/s{}{}", *speed, get_wifi_speed_category(*speed), suffix);
        return fallback;
    };
    auto usb = [&](std::string_view suffix, std::string fallback) {
        if (auto speed = get_usb_raw_speed(env)) return fmt::format("{} Mb/s{}{}", *speed, get_usb_speed_category(*speed), suffix);
        return fallback;
    };
    if (mode == "WiFi") return wifi("", "Unknown WiFi speed");
    if (mode == "USB") return usb("", "Unknown USB speed");
    if (usb_attached) return usb(" (USB)", "USB Connected");
    return wifi(" (WiFi)", "N/A");
}

}  // namespace

int tablet_outline_width(const std::string& resolution) {
    std::string cleaned = resolution;
    // Every "px" is removed, so "2560px x 1600px" parses the same as "2560 x 1600".
    for (auto pos = cleaned.find("px"); pos != std::string::npos; pos = cleaned.find("px")) cleaned.erase(pos, 2);
    const auto x = cleaned.find('x');
    // Text without an 'x' gets the widest outline.
    if (x == std::string::npos) return 28;
    auto number = [](std::string_view piece) -> std::optional<double> {
        piece = text::trim(piece);
        double value = 0;
        // The whole trimmed piece must be a number, so a height such as "1600@60" is refused and
        // the default width is used.
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        return value;
    };
    const auto w = number(std::string_view(cleaned).substr(0, x));
    const auto h = number(std::string_view(cleaned).substr(x + 1));
    // A zero or negative side would make the ratio meaningless, so it also falls back to 28.
    if (!w || !h || *h <= 0 || *w <= 0) return 28;
    // The width is the aspect ratio times 26, rounded and clamped to 6..28: 1200x1920 gives 0.625
    // × 26 = 16.25, so 16, while 2560x1600 gives 41.6, which is clamped to 28.
    return static_cast<int>(std::clamp(std::round(*w / *h * 26.0), 6.0, 28.0));
}

std::vector<std::string> tablet_outline_rows(int width) {
    // The two corner columns are excluded from the inner width.
    const int inner = width - 2;
    const std::string padding(static_cast<std::size_t>(kRowColumns - width), ' ');
    std::vector<std::string> rows;
    rows.push_back("┌" + repeat("─", inner) + "┐" + padding);
    for (int i = 0; i < kOutlineRows - 2; ++i) rows.push_back("│" + std::string(static_cast<std::size_t>(inner), ' ') + "│" + padding);
    rows.push_back("└" + repeat("─", inner) + "┘" + padding);
    return rows;
}

void status_command(const ShellEnv& env) {
    auto& out = env.o();
    // The adb link is set up before any of the device queries below.
    ensure_adb_connected(env);
    const auto [mode, detail] = get_connection_info();
    const auto display = get_active_display_mode();
    const std::string device = get_device_model_name();
    const bool usb_attached = is_usb_connected(env);
    const bool app_running = is_android_app_running();
    const std::string speed = transfer_speed(env, mode, usb_attached);
    const auto settings = config::load_config();
    // An empty saved client IP is shown as "None".
    const std::string last_ip = settings.client_ip.empty() ? "None" : settings.client_ip;

    std::string mode_value;
    // An active mode is shown in green. Otherwise the red text names what is still known: an
    // attached cable, or a saved client IP that is not loopback, which means WiFi.
    if (mode == "USB" || mode == "WiFi") mode_value = style::paint(style::kGreen, mode);
    else if (usb_attached) mode_value = style::paint(style::kRed, "USB (Disconnected)");
    else if (!settings.client_ip.empty() && settings.client_ip != "127.0.0.1" && settings.client_ip != "localhost")
        mode_value = style::paint(style::kRed, "WiFi (Disconnected)");
    else mode_value = style::paint(style::kRed, "Disconnected");

    auto bold = [](const std::string& value) { return style::paint(style::kBold, value); };
    std::vector<std::pair<std::string_view, std::string>> labelled = {
        {"Mode:            ", mode_value},
        {"Resolution:      ", bold(display.resolution)},
        {"Refresh Rate:    ", bold(display.refresh)},
        {"Client Scale:    ", bold(fmt::format("{:.2f}", settings.display_scale))},
        {"Display Mode:    ", bold(settings.display_mode)},
        {"Device:          ", bold(device)},
        {"Transfer Speed:  ", bold(speed)},
        {"USB Connected:   ", usb_attached ? style::paint(style::kGreen, "Yes") : style::paint(style::kRed, "No")},
        {"Android App:     ", app_running ? style::paint(style::kGreen, "Running") : style::paint(style::kRed, "Not Running")},
        {"Last IP:         ", bold(last_ip)},
    };
    // WiFi devices refused until the user approves them.
    if (const std::string waiting = waiting_devices_summary(); !waiting.empty()) {
        // These two extra rows bring the label count to 12, which is still within the 13 outline
        // rows.
        labelled.emplace_back("Waiting WiFi:    ", style::paint(style::kYellow, waiting));
        labelled.emplace_back("Approve:         ", style::paint(style::kGrey, "devices approve <number|model>"));
    }
    const auto rows = tablet_outline_rows(tablet_outline_width(display.resolution));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out << style::paint(style::kCyan, rows[i]);
        if (i < labelled.size()) {
            const auto& [label, value] = labelled[i];
            // Only the text up to and including the colon is painted cyan; the spaces that align
            // the values stay uncoloured.
            const auto colon = label.find(':') + 1;
            out << "  " << style::paint(style::kCyan, label.substr(0, colon)) << label.substr(colon) << value;
        }
        out << "\n";
    }
}

}  // namespace lumenfold::cli
