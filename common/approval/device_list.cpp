/*
 * Reads and writes the bounded JSON list of WiFi devices. parse_device_list first refuses
 * oversized or over-nested text with a quote-aware bracket count, then parses without exceptions.
 * Each entry goes through make_wifi_device, so every kept device is cleaned and canonical. Entries
 * are then inserted with add_newest, which keeps one copy of each device and drops the oldest past
 * the limit. serialize_device_list writes the same shape back, replacing invalid UTF-8.
 */
#include "common/approval/device_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/net/ip_literal.h"
#include "common/text/text.h"

namespace lumenfold::approval {
namespace {

using nlohmann::json;

// { "devices": [ { "model": ..., "address": ... } ] } is three levels deep.
constexpr int kMaxNesting = 3;

// Deeper nesting than the format has is refused before the JSON reader sees it.
bool nesting_within_format(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // Brackets inside strings are not counted, and an escaped quote does not end a string,
            // so "[\"]]]\"]" reaches depth 1 only.
            if (++depth > kMaxNesting) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Joins the words lower-cased with single spaces, so "Tab  S9" and " tab s9 " both give "tab s9".
std::string collapsed_lower(std::string_view text) {
    std::string out;
    for (const auto word : text::words(text)) {
        if (!out.empty()) out += ' ';
        out += text::to_lower(word);
    }
    return out;
}

}  // namespace

std::optional<WifiDevice> make_wifi_device(std::string_view model, std::string_view address) {
    // The raw size is bounded before stripping. The check repeats afterwards because the stripped
    // text may differ in length.
    if (model.size() > kMaxModelBytes) return std::nullopt;
    std::string clean_model = text::strip_control_characters(model);
    if (text::trim(clean_model).empty() || clean_model.size() > kMaxModelBytes) return std::nullopt;
    auto clean_address = net::canonical_ip_text(address);
    if (!clean_address) return std::nullopt;
    return WifiDevice{std::move(clean_model), std::move(*clean_address)};
}

bool same_model_name(std::string_view a, std::string_view b) { return collapsed_lower(a) == collapsed_lower(b); }

std::vector<WifiDevice> parse_device_list(std::string_view text, std::size_t limit) {
    std::vector<WifiDevice> devices;
    if (text.size() > kMaxListFileBytes || !nesting_within_format(text)) return devices;
    // With exceptions off, bad JSON yields a discarded value instead of a throw.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return devices;
    const auto list = document.find("devices");
    if (list == document.end() || !list->is_array()) return devices;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto model = entry.find("model");
        const auto address = entry.find("address");
        if (model == entry.end() || address == entry.end() || !model->is_string() || !address->is_string()) continue;
        if (auto device = make_wifi_device(model->get_ref<const std::string&>(), address->get_ref<const std::string&>()))
            add_newest(devices, *device, limit);
    }
    return devices;
}

std::string serialize_device_list(const std::vector<WifiDevice>& devices) {
    json list = json::array();
    for (const auto& device : devices) list.push_back({{"model", device.model}, {"address", device.address}});
    return json{{"devices", std::move(list)}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void add_newest(std::vector<WifiDevice>& devices, const WifiDevice& device, std::size_t limit) {
    std::erase(devices, device);
    devices.push_back(device);
    // Example: with limit 3 and four entries, the oldest one is erased from the front. A limit of
    // 0 leaves the list empty.
    if (devices.size() > limit) devices.erase(devices.begin(), devices.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace lumenfold::approval
