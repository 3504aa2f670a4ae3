/*
 * Implements the "devices" command over the desktop user's WifiApprovals store. Without arguments
 * it lists approved and waiting WiFi devices; "approve" moves a waiting device to approved, and
 * "forget" withdraws approvals by model. Each subcommand opens the store afresh, so a number typed
 * to approve refers to the waiting list as it stands at that moment. Every model, address and
 * piece of typed text passes through shown before printing, and waiting_devices_summary condenses
 * the same waiting list into one line for the status box.
 */
#include "cli/devices/devices_command.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "cli/shell/style.h"
#include "common/approval/wifi_approvals.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

using approval::WifiApprovals;
using approval::WifiDevice;

constexpr std::string_view kUsage = "Usage: devices [approve <number|model> | forget <model>]";

// What the user typed, safe to print back.
std::string shown(std::string_view typed) { return text::strip_control_characters(typed); }

void print_list(std::ostream& out, const std::vector<WifiDevice>& devices, bool numbered) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Numbers start at 1 to match the number - 1 lookup in chosen_waiting_device; the model is
        // padded to 28 columns so the addresses line up.
        const std::string number = numbered ? fmt::format("{}. ", i + 1) : "";
        out << fmt::format("  {}{:<28} {}\n", number, shown(devices[i].model), shown(devices[i].address));
    }
}

void list_devices(const ShellEnv& env) {
    auto& out = env.o();
    const auto approvals = WifiApprovals::for_desktop_user();
    const auto approved = approvals.approved();
    const auto pending = approvals.pending();
    style::say(out, style::kCyan, "Approved WiFi Devices:");
    if (approved.empty()) out << "  " << style::paint(style::kYellow, "None yet (a device that connects over USB is approved by it).") << "\n";
    print_list(out, approved, false);
    style::say(out, style::kCyan, "Waiting for Approval:");
    if (pending.empty()) out << "  None\n";
    print_list(out, pending, true);
    style::say(out, style::kGrey, "Approve with 'devices approve <number|model>'; withdraw with 'devices forget <model>'.");
}

// The waiting device that the user named by its number in the list or by its model.
std::optional<WifiDevice> chosen_waiting_device(const ShellEnv& env, const std::vector<WifiDevice>& pending, std::string_view choice) {
    std::size_t number = 0;
    // The choice counts as a number only when from_chars consumes all of it. For example, "2"
    // picks pending[1], and "0" or a number past the list is an error, while "2x" falls through to
    // a match by model.
    const auto [end, error] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
    if (error == std::errc() && end == choice.data() + choice.size()) {
        if (number >= 1 && number <= pending.size()) return pending[number - 1];
        style::say(env.o(), style::kRed, fmt::format("Error: No waiting device number {}. Type 'devices' to see the list.", shown(choice)));
        return std::nullopt;
    }
    std::vector<WifiDevice> named;
    for (const auto& device : pending)
        if (approval::same_model_name(device.model, choice)) named.push_back(device);
    // Exactly one model match is needed. Several matches are refused rather than guessed, and the
    // user is pointed to the numbered form.
    if (named.size() == 1) return named.front();
    if (named.empty())
        style::say(env.o(), style::kRed, fmt::format("Error: No waiting device named '{}'. Type 'devices' to see the list.", shown(choice)));
    else
        style::say(env.o(), style::kRed, fmt::format("Error: Several waiting devices are named '{}'; approve one by its number.", shown(choice)));
    return std::nullopt;
}

void approve_device(const ShellEnv& env, std::string_view choice) {
    if (choice.empty()) return style::say(env.o(), style::kRed, "Error: Usage: devices approve <number|model>");
    auto approvals = WifiApprovals::for_desktop_user();
    const auto device = chosen_waiting_device(env, approvals.pending(), choice);
    if (!device) return;
    // The approval is saved before success is reported; a save error ends the command with no
    // success line.
    if (auto approved = approvals.approve(*device); !approved)
        return style::say(env.o(), style::kRed, "Error saving device approvals: " + approved.error().message);
    style::say(env.o(), style::kGreen,
               fmt::format("Success: '{}' at {} may now stream over WiFi. It streams at its next connection attempt.", shown(device->model),
                           shown(device->address)));
}

void forget_device(const ShellEnv& env, std::string_view model) {
    if (model.empty()) return style::say(env.o(), style::kRed, "Error: Usage: devices forget <model>");
    auto forgotten = WifiApprovals::for_desktop_user().forget(model);
    if (!forgotten) return style::say(env.o(), style::kRed, "Error saving device approvals: " + forgotten.error().message);
    // forget returns the count it removed, and 0 means no approved device had that model, which is
    // reported as a notice, not an error.
    if (*forgotten == 0) return style::say(env.o(), style::kYellow, fmt::format("No approved WiFi device named '{}'.", shown(model)));
    style::say(env.o(), style::kGreen, fmt::format("Success: '{}' may no longer stream over WiFi.", shown(model)));
}

// The words after the subcommand, or "" when there are none.
std::string_view rest_after(std::string_view arguments, std::string_view subcommand) {
    // The subcommand is cut off by its length and the rest trimmed: "approve 2" gives "2", and
    // "approve" alone gives "", which the handlers report as a usage error.
    return text::trim(arguments.substr(subcommand.size()));
}

}  // namespace

void devices_command(const ShellEnv& env, const std::optional<std::string>& arguments) {
    // A missing or empty argument lists the devices; any first word other than approve or forget
    // prints the usage.
    if (!arguments || arguments->empty()) return list_devices(env);
    const std::string_view text = *arguments;
    const auto words = text::words(text);
    if (words.front() == "approve") return approve_device(env, rest_after(text, "approve"));
    if (words.front() == "forget") return forget_device(env, rest_after(text, "forget"));
    style::say(env.o(), style::kRed, fmt::format("Error: {}", kUsage));
}

std::string waiting_devices_summary() {
    const auto pending = WifiApprovals::for_desktop_user().pending();
    if (pending.empty()) return {};
    // The last pending entry is shown in full and the rest only counted, so three waiting devices
    // give "<model> (<address>) and 2 more".
    const auto& newest = pending.back();
    std::string summary = fmt::format("{} ({})", shown(newest.model), shown(newest.address));
    if (pending.size() > 1) summary += fmt::format(" and {} more", pending.size() - 1);
    return summary;
}

}  // namespace lumenfold::cli
