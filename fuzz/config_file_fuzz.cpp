// Feeds arbitrary bytes to the settings file reader (config.json is hand-edited, and its device
// models come from tablets). Nothing may crash; whatever parses is saved and read back to the
// same settings, and saving that again gives the same text; a scale of any bit pattern is either
// refused or read back bit for bit; a device model of any bytes and length is saved and read back
// (valid UTF-8 exactly, anything else as valid UTF-8) and still names the active device; dropping
// the devices used longest ago keeps the device in use and the most recently used others.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/config/config.h"
#include "common/text/text.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;

namespace {

bool is_valid_utf8(std::string_view text) { return text::decode_lenient(text) == text; }

// Saved and read back, the settings are the same, and saving them again writes the same text.
void check_round_trip(const config::Config& settings) {
    const auto saved = config::serialize_config(settings);
    check(saved.has_value());
    const auto reread = config::parse_config(*saved);
    check(reread.has_value());
    check(*reread == settings);
    const auto saved_again = config::serialize_config(*reread);
    check(saved_again.has_value() && *saved_again == *saved);
}

void check_strings_are_text(const config::Config& settings) {
    check(is_valid_utf8(settings.client_ip) && is_valid_utf8(settings.active_device_model));
    for (const auto& device : settings.devices) check(is_valid_utf8(device.model) && is_valid_utf8(device.ip));
}

// The devices used longest ago go first (never stamped counts as oldest); the one in use stays.
void check_forgetting(const config::Config& settings, std::size_t limit) {
    config::Config kept = settings;
    const std::string& in_use = settings.active_device_model;
    config::forget_least_recently_used_devices(kept, limit, in_use);

    auto is_in_use = [&](const config::DeviceSetting& device) { return device.model == in_use; };
    const auto in_use_count = std::count_if(settings.devices.begin(), settings.devices.end(), is_in_use);
    check(std::count_if(kept.devices.begin(), kept.devices.end(), is_in_use) == in_use_count);
    check(kept.devices.size() == std::min(settings.devices.size(), std::max(limit, static_cast<std::size_t>(in_use_count))));

    // The kept entries are the original list with some removed, in the same order (matched from
    // the back, as equal entries are dropped front first). Every removed entry was used before
    // every kept one that is not in use, or at the same time and earlier in the list.
    using Age = std::pair<std::uint64_t, std::size_t>;
    std::size_t unmatched = kept.devices.size();
    std::optional<Age> latest_dropped;
    std::optional<Age> earliest_kept;
    for (std::size_t i = settings.devices.size(); i-- > 0;) {
        const auto& device = settings.devices[i];
        const Age age{device.last_used.value_or(0), i};
        if (unmatched > 0 && kept.devices[unmatched - 1] == device) {
            --unmatched;
            if (!is_in_use(device)) earliest_kept = std::min(earliest_kept.value_or(age), age);
        } else {
            latest_dropped = std::max(latest_dropped.value_or(age), age);
        }
    }
    check(unmatched == 0);
    check(!latest_dropped || !earliest_kept || *latest_dropped < *earliest_kept);
}

// A tablet's model of any bytes, repeated up to a long name, and a scale of any bit pattern: a
// finite scale is read back bit for bit, any other cannot be saved; the model is read back as
// valid UTF-8 (valid UTF-8 unchanged) and still names the active device; saving what was read
// writes the same text again.
void check_hostile_values(std::string_view bytes, unsigned repeat, float scale) {
    std::string model;
    for (unsigned i = 0; i < repeat; ++i) model += bytes;

    config::Config settings;
    settings.active_device_model = model;
    config::DeviceSetting device;
    device.model = model;
    device.ip = std::string(bytes);
    device.width = 1;
    device.height = 1;
    device.display_scale = scale;
    settings.devices.push_back(device);

    const auto saved = config::serialize_config(settings);
    check(saved.has_value() == std::isfinite(scale));
    if (!saved) return;
    const auto reread = config::parse_config(*saved);
    check(reread.has_value() && reread->devices.size() == 1);
    const auto& reread_device = reread->devices.front();
    check(std::bit_cast<std::uint32_t>(reread_device.display_scale) == std::bit_cast<std::uint32_t>(scale));
    check(is_valid_utf8(reread_device.model));
    if (is_valid_utf8(model)) check(reread_device.model == model);
    check(config::find_device(*reread, reread->active_device_model) == &reread_device);
    const auto saved_again = config::serialize_config(*reread);
    check(saved_again.has_value() && *saved_again == *saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first bytes also choose the values below, so that the whole input stays the text.
    fuzzing::FuzzBytes bytes(data, size);
    const auto scale = std::bit_cast<float>(bytes.take<std::uint32_t>());
    const auto limit = bytes.take<std::uint8_t>() % 8u;
    // A long model now and then: every byte of it is escaped and checked, which is slow.
    const auto repeat_byte = bytes.take<std::uint8_t>();
    const auto repeat = repeat_byte < 0xF0 ? 1u : 1u << (repeat_byte % 8u);

    // The input as the file, and as the members of a file that is otherwise valid (at the top and
    // inside a device entry), so that the members' values are reached often.
    const std::string top = R"({"client_ip":"10.0.0.2","client_width":1280,"client_height":800,)" + std::string(input) + "}";
    const std::string in_device = R"({"client_ip":"10.0.0.2","client_width":1280,"client_height":800,"active_device_model":"m",)"
                                  R"("devices":[{"model":"m","ip":"10.0.0.3","width":1,"height":2,"last_used":5},)"
                                  R"({"model":"n","ip":"10.0.0.4","width":3,"height":4,)" +
                                  std::string(input) + "}]}";
    for (const std::string_view text : {input, std::string_view(top), std::string_view(in_device)}) {
        const auto settings = config::parse_config(text);
        if (!settings) {
            check(!settings.error().message.empty());
            continue;
        }
        check_strings_are_text(*settings);
        check_round_trip(*settings);
        check_forgetting(*settings, limit);
    }

    check_hostile_values(input, repeat, scale);
    return 0;
}
