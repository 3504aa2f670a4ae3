#pragma once
// One list of WiFi devices (model plus observed address) as a file holds it:
//   { "devices": [ { "model": "...", "address": "..." } ] }, oldest first.
// The files live in the user's home and both programs read them: everything in them is checked.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::approval {

// A handshake's model has at most 256 bytes; each invalid byte may become a 3-byte U+FFFD.
inline constexpr std::size_t kMaxModelBytes = 3 * 256;
inline constexpr std::size_t kMaxListFileBytes = 64 * 1024;

struct WifiDevice {
    std::string model;    // without control characters, never empty
    std::string address;  // canonical IP text
    bool operator==(const WifiDevice&) const = default;
};

// The device as both lists keep it, or nothing when the model is empty (after removing control
// characters) or longer than kMaxModelBytes, or the address is not a literal IP address.
std::optional<WifiDevice> make_wifi_device(std::string_view model, std::string_view address);

// The same model name as the user types it: ASCII case and runs of blanks do not matter.
bool same_model_name(std::string_view a, std::string_view b);

// The entries of a list file, oldest first, at most `limit` (the newest kept). Text that is too
// long, not JSON or nested deeper than the format yields no entries; entries that are not valid
// devices are skipped; duplicates are kept once, at their newest place.
std::vector<WifiDevice> parse_device_list(std::string_view text, std::size_t limit);
std::string serialize_device_list(const std::vector<WifiDevice>& devices);

// Puts `device` at the newest end (an equal entry before it is dropped) and drops the oldest
// beyond `limit`.
void add_newest(std::vector<WifiDevice>& devices, const WifiDevice& device, std::size_t limit);

}  // namespace lumenfold::approval
