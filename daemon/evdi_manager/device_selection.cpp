/*
 * Locates an EVDI card node and opens it through a DisplayDriver, after checking the kernel module
 * version read from sysfs. select_evdi_device scans the DRM folder for "cardN" names and keeps
 * those the driver reports available. is_evdi_available combines that scan with the version read
 * and the module's "add" file. open_evdi_device reads the version again, rejects modules outside
 * major 1 or below minor 9, checks the card again and opens it, mapping each failure to an
 * OpenError. The parsing helpers return string views into the file text, so those views must not
 * outlive that string.
 */
#include "daemon/evdi_manager/device_selection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "common/files/read_file.h"
#include "common/log/log.h"
#include "common/text/text.h"

namespace lumenfold::evdi_manager {
namespace {

// Together these accept 1.9.x and any later 1.x such as 1.14.2; 1.8.5 and 2.0.0 are both reported
// as outdated.
constexpr std::uint32_t kRequiredMajor = 1;
constexpr std::uint32_t kMinimumMinor = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits starting at `pos` (empty when there is none).
std::string_view digits_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    return text.substr(pos, end - pos);
}

template <typename Number>
std::optional<Number> parse_number(std::string_view digits) {
    Number value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole run must convert: an empty view, a value too large for Number (99999999999 as
    // uint32) or leftover characters all give nullopt.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The first "<digits>.<digits>.<digits>" in the text, as its three digit runs.
std::optional<std::array<std::string_view, 3>> find_version(std::string_view text) {
    for (std::size_t start = 0; start < text.size(); ++start) {
        std::array<std::string_view, 3> parts;
        std::size_t pos = start;
        bool matched = true;
        for (std::size_t i = 0; i < parts.size() && matched; ++i) {
            if (i > 0) {
                // A missing dot or the end of the text fails this start; "1.2" with no third part
                // fails at every start and yields nullopt.
                if (pos >= text.size() || text[pos] != '.') matched = false;
                ++pos;
            }
            if (!matched) break;
            parts[i] = digits_at(text, pos);
            matched = !parts[i].empty();
            pos += parts[i].size();
        }
        if (matched) return parts;
    }
    return std::nullopt;
}

// "cardN" with N all digits (the whole name).
std::optional<int> card_number(std::string_view name) {
    // Rejects names such as "renderD128"; "card" alone gives an empty run, which parse_number
    // turns into nullopt.
    if (!name.starts_with("card")) return std::nullopt;
    const std::string_view digits = name.substr(4);
    // Any trailing non-digit, as in "card0-DP-1", rejects the name.
    if (digits_at(digits, 0).size() != digits.size()) return std::nullopt;
    return parse_number<int>(digits);
}

}  // namespace

std::string_view to_string(OpenError error) {
    switch (error) {
        case OpenError::KernelModuleNotInstalled: return "KernelModuleNotInstalled";
        case OpenError::KernelModuleOutdated: return "KernelModuleOutdated";
        case OpenError::NonexistentDevice: return "NonexistentDevice";
        case OpenError::NotEvdiDevice: return "NotEvdiDevice";
        case OpenError::Unknown: return "Unknown";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown";
}

bool is_evdi_available(DisplayDriver& driver, const EvdiPaths& paths) {
    // Without a readable module version, no folder is scanned.
    if (!read_module_version(paths.sysfs_evdi)) return false;
    std::error_code ec;
    // The error_code form of exists returns false instead of throwing when the path cannot be
    // checked.
    return select_evdi_device(driver, paths.dri_dir).has_value() || std::filesystem::exists(paths.sysfs_evdi / "add", ec);
}

std::optional<int> select_evdi_device(DisplayDriver& driver, const std::filesystem::path& dri_dir) {
    std::vector<int> available;
    std::error_code ec;
    // A missing or unreadable folder sets `ec`, so the loop never runs and the result is nullopt;
    // an error while advancing stops the scan with the cards found so far.
    std::filesystem::directory_iterator it(dri_dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto number = card_number(it->path().filename().string());
        if (number && driver.check_device(*number) == DeviceStatus::available) available.push_back(*number);
    }
    // Directory order is unspecified, so the maximum is taken: with card1 and card2 both
    // available, card2 is chosen.
    if (available.empty()) return std::nullopt;
    // The GPU usually holds the low numbers; EVDI nodes are added after it.
    return *std::max_element(available.begin(), available.end());
}

std::optional<ModuleVersion> read_module_version(const std::filesystem::path& sysfs_evdi) {
    // A missing file gives nullopt here, which open_evdi_device reports as
    // KernelModuleNotInstalled.
    const auto content = files::read_whole_file(sysfs_evdi / "version");
    if (!content) return std::nullopt;
    const auto parts = find_version(*content);
    if (!parts) return std::nullopt;
    const auto major = parse_number<std::uint32_t>((*parts)[0]);
    const auto minor = parse_number<std::uint32_t>((*parts)[1]);
    const auto patch = parse_number<std::uint32_t>((*parts)[2]);
    // One part too large for uint32 rejects the whole version.
    if (!major || !minor || !patch) return std::nullopt;
    return ModuleVersion{*major, *minor, *patch};
}

std::expected<std::unique_ptr<DisplayHandle>, OpenError> open_evdi_device(DisplayDriver& driver, int card_number,
                                                                          const std::filesystem::path& sysfs_evdi) {
    const auto module = read_module_version(sysfs_evdi);
    if (!module) return std::unexpected(OpenError::KernelModuleNotInstalled);
    const LibraryVersion library = driver.library_version();
    // Both versions are logged before the check, so an outdated module still shows up in the debug
    // log.
    log::target(log::kEvdiTarget)
        ->debug("libevdi {}.{}.{}, kernel module {}.{}.{}", library.major, library.minor, library.patch, module->major,
                module->minor, module->patch);
    if (module->major != kRequiredMajor || module->minor < kMinimumMinor)
        return std::unexpected(OpenError::KernelModuleOutdated);

    // Asks the driver about this card number again, whatever the caller chose it from.
    switch (driver.check_device(card_number)) {
        case DeviceStatus::not_present: return std::unexpected(OpenError::NonexistentDevice);
        case DeviceStatus::unrecognized: return std::unexpected(OpenError::NotEvdiDevice);
        case DeviceStatus::available: break;
    }
    auto handle = driver.open(card_number);
    // The driver signals a failed open with nullptr, which has no more specific error.
    if (!handle) return std::unexpected(OpenError::Unknown);
    return handle;
}

}  // namespace lumenfold::evdi_manager
