/*
 * Loads, validates and writes config.json. visit_members is the single ordered key list for Config
 * and for each DeviceSetting. ObjectReader walks it on load and stops at the first wrong-typed or
 * out-of-range member. PrettyObjectWriter walks it on save, producing fixed-order text indented by
 * two spaces. Loading reads as the home's owner and falls back to Config::defaults() on any
 * failure. Saving refuses non-finite scales and follows a link at the path. It keeps an
 * unparseable old file as a copy and replaces the file atomically with its old owner and mode.
 */
#include "common/config/config.h"

#include <charconv>
#include <concepts>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/config/atomic_file.h"
#include "common/files/read_file.h"
#include "common/session/user_context.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::config {
namespace {

using nlohmann::json;

// Reads one member of a JSON object. A missing key keeps the caller's default; a present key of
// the wrong type or out of range for its width fails the whole load.
class ObjectReader {
public:
    // Holds a reference, so the json value must outlive the reader, as it does inside
    // read_members.
    explicit ObjectReader(const json& object) : object_(object) {}

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // read_members calls this before any read, so a missing required key is the reported error
    // even when a later member is also wrong.
    void required(const char* key) {
        if (ok_ && !object_.contains(key)) fail_with(std::string("missing required key ") + key);
    }

    void read(const char* key, std::string& out) {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_string()) return fail_with(std::string(key) + " is not a string");
        out = value->get_ref<const std::string&>();
    }

    void read(const char* key, bool& out) {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_boolean()) return fail_with(std::string(key) + " is not a boolean");
        out = value->get<bool>();
    }

    // Here an explicit null clears the value. For the optional number below, null leaves the
    // member as it was.
    void read(const char* key, std::optional<bool>& out) {
        const json* value = find(key);
        if (!value) return;
        if (value->is_null()) {
            out = std::nullopt;
            return;
        }
        if (!value->is_boolean()) return fail_with(std::string(key) + " is not a boolean or null");
        out = value->get<bool>();
    }

    // An optional number: a missing key or null leaves it unset.
    void read(const char* key, std::optional<std::uint64_t>& out) {
        const json* value = find(key);
        if (!value || value->is_null()) return;
        std::uint64_t number = 0;
        // Delegates to the unsigned overload for the sign and range checks. out is set only when
        // that read succeeded.
        read(key, number);
        if (ok_) out = number;
    }

    template <typename Unsigned>
        requires std::is_unsigned_v<Unsigned>
    void read(const char* key, Unsigned& out) {
        const json* value = find(key);
        if (!value) return;
        std::uint64_t number = 0;
        // The JSON library keeps non-negative integers as unsigned and negative ones as signed. A
        // float such as 3.0 takes the last branch and fails.
        if (value->is_number_unsigned()) {
            number = value->get<std::uint64_t>();
        } else if (value->is_number_integer()) {
            const auto signed_number = value->get<std::int64_t>();
            if (signed_number < 0) return fail_with(std::string(key) + " is negative");
            number = static_cast<std::uint64_t>(signed_number);
        } else {
            return fail_with(std::string(key) + " is not an unsigned integer");
        }
        // Example: for a std::uint16_t member, 70000 exceeds 65535 and fails instead of wrapping.
        if (number > std::numeric_limits<Unsigned>::max()) return fail_with(std::string(key) + " is out of range");
        out = static_cast<Unsigned>(number);
    }

    void read(const char* key, float& out) {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_number()) return fail_with(std::string(key) + " is not a number");
        const double number = value->get<double>();
        // Up to half a step above the largest float a number still rounds to it; the writer's
        // shortest text for that float (3.4028235e+38) lies in that half step.
        constexpr double float_overflow = 0x1.ffffffp+127;
        // Example: 3.4028235e38 lies below the bound and becomes the largest float, while 3.5e38
        // is refused.
        if (!std::isfinite(number) || std::fabs(number) >= float_overflow)
            return fail_with(std::string(key) + " is out of range");
        out = static_cast<float>(number);
    }

private:
    // Returns nullptr after a failure, so every later read does nothing and the first error
    // stands.
    const json* find(const char* key) {
        if (!ok_) return nullptr;
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    // Only the first message is recorded.
    void fail_with(std::string message) {
        if (!ok_) return;
        ok_ = false;
        error_ = std::move(message);
    }

    const json& object_;
    bool ok_ = true;
    std::string error_;
};

// The members of each record in file order: the one list that both reading and writing follow.
template <typename Device, typename Visitor>
    requires std::same_as<std::remove_const_t<Device>, DeviceSetting>
void visit_members(Device& device, Visitor&& visit) {
    // This order is the order of keys in the written file. A member added here is both read and
    // written.
    visit("model", device.model);
    visit("ip", device.ip);
    visit("width", device.width);
    visit("height", device.height);
    visit("fps", device.fps);
    visit("latency_threshold_ms", device.latency_threshold_ms);
    visit("display_scale", device.display_scale);
    visit("display_mode", device.display_mode);
    visit("display_placement", device.display_placement);
    visit("bitrate", device.bitrate);
    visit("max_width", device.max_width);
    visit("max_height", device.max_height);
    visit("max_fps", device.max_fps);
    visit("quality_warning", device.quality_warning);
    visit("auto_display_profile", device.auto_display_profile);
    visit("encoder_preset", device.encoder_preset);
    visit("video_codec", device.video_codec);
    visit("encoder_mode", device.encoder_mode);
    visit("last_used", device.last_used);
}

// Every member but `devices`, which follows them.
template <typename Record, typename Visitor>
    requires std::same_as<std::remove_const_t<Record>, Config>
void visit_members(Record& config, Visitor&& visit) {
    // devices is not visited here; parse_config and serialize_config handle it after these
    // members.
    visit("client_ip", config.client_ip);
    visit("client_width", config.client_width);
    visit("client_height", config.client_height);
    visit("latency_threshold_ms", config.latency_threshold_ms);
    visit("display_scale", config.display_scale);
    visit("display_mode", config.display_mode);
    visit("display_placement", config.display_placement);
    visit("fps", config.fps);
    visit("bitrate", config.bitrate);
    visit("active_device_model", config.active_device_model);
    visit("encoder_preset", config.encoder_preset);
    visit("video_codec", config.video_codec);
    visit("encoder_mode", config.encoder_mode);
    visit("update_manifest_url", config.update_manifest_url);
    visit("allow_insecure_update_urls", config.allow_insecure_update_urls);
    visit("allow_unapproved_wifi_clients", config.allow_unapproved_wifi_clients);
}

// visit_members picks the overload by Record type, and the generic lambda hands each member to the
// matching ObjectReader::read overload.
template <typename Record>
Result<void> read_members(const json& object, std::initializer_list<const char*> required, Record& record) {
    ObjectReader reader(object);
    for (const char* key : required) reader.required(key);
    visit_members(record, [&](const char* key, auto& member) { reader.read(key, member); });
    if (!reader.ok()) return fail(reader.error());
    return {};
}

Result<DeviceSetting> parse_device(const json& value) {
    if (!value.is_object()) return fail("device entry is not an object");
    DeviceSetting device;
    // model, ip, width and height must be present in every device entry. One bad entry fails the
    // whole config in parse_config.
    if (auto read = read_members(value, {"model", "ip", "width", "height"}, device); !read)
        return std::unexpected(read.error());
    return device;
}

// Shortest decimal that reads back to the same single-precision value, ".0" for whole numbers.
std::string float_text(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Example: 2.0f gives "2" from to_chars and is written "2.0". 1e+20f already contains 'e' and
    // is kept as is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Writes members "  \"key\": value" one per line at a given indentation.
class PrettyObjectWriter {
public:
    // Writes the opening brace at once. Members arrive through the operator() overloads, and
    // close() must be called to finish the object.
    PrettyObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += "{"; }

    void raw_member(const char* key, std::string_view raw_value) {
        out_ += first_ ? "\n" : ",\n";
        first_ = false;
        // Each member line sits two spaces deeper than the object's own indentation.
        out_.append(static_cast<std::size_t>(indent_ + 2), ' ');
        out_ += quote(key);
        out_ += ": ";
        out_ += raw_value;
    }
    void operator()(const char* key, const std::string& value) { raw_member(key, quote(value)); }
    // bool is excluded here, so booleans reach the true/false overload rather than being printed
    // as 0 or 1.
    template <typename Unsigned>
        requires(std::is_unsigned_v<Unsigned> && !std::same_as<Unsigned, bool>)
    void operator()(const char* key, Unsigned value) {
        raw_member(key, std::to_string(value));
    }
    void operator()(const char* key, float value) { raw_member(key, float_text(value)); }
    void operator()(const char* key, bool value) { raw_member(key, value ? "true" : "false"); }
    void operator()(const char* key, std::optional<bool> value) {
        raw_member(key, value ? (*value ? "true" : "false") : "null");
    }
    // An unset optional number is left out of the file.
    void operator()(const char* key, std::optional<std::uint64_t> value) {
        if (value) raw_member(key, std::to_string(*value));
    }

    // An object with no members comes out as "{}" on one line.
    void close() {
        if (!first_) {
            out_ += "\n";
            out_.append(static_cast<std::size_t>(indent_), ' ');
        }
        out_ += "}";
    }

    // Quoting through the JSON library gives the escapes its parser reads back.
    static std::string quote(std::string_view text) {
        // Invalid UTF-8 (say, a model name from a peer) is replaced rather than refused.
        return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    }

private:
    std::string& out_;
    int indent_;
    bool first_ = true;
};

}  // namespace

std::string default_display_mode() { return "extend"; }
std::string default_display_placement() { return "left"; }
std::string default_video_codec() { return "auto"; }
std::string default_encoder_mode() { return "auto"; }

// Example: "  Right " gives "right"; an unrecognised value such as "center" becomes "left".
std::string normalize_display_placement(std::string_view placement) {
    std::string normalized = text::to_lower(text::trim(placement));
    if (normalized == "right" || normalized == "above" || normalized == "below" || normalized == "left")
        return normalized;
    return "left";
}

std::filesystem::path config_path_for_home(const std::filesystem::path& home) { return home / kConfigRelativePath; }

std::filesystem::path config_path() { return config_path_for_home(session::resolve_user_context().home); }

Result<Config> parse_config(std::string_view json_text) {
    const json document = json::parse(json_text, nullptr, false);
    if (document.is_discarded()) return fail("config.json is not valid JSON");
    if (!document.is_object()) return fail("config.json is not a JSON object");

    // Missing optional keys read the missing-key column, which differs from Config::defaults().
    Config config;
    // fps and encoder_preset take these values when absent from the file. Other absent members
    // keep the values a default-constructed Config gives them.
    config.fps = 60;
    config.encoder_preset = 1;

    if (auto read = read_members(document, {"client_ip", "client_width", "client_height"}, config); !read)
        return std::unexpected(read.error());

    if (const auto devices = document.find("devices"); devices != document.end()) {
        // A devices key that is present but not an array fails the parse. A missing key leaves the
        // list empty.
        if (!devices->is_array()) return fail("devices is not an array");
        for (const auto& entry : *devices) {
            auto device = parse_device(entry);
            if (!device) return std::unexpected(device.error());
            config.devices.push_back(std::move(*device));
        }
    }
    return config;
}

Result<std::string> serialize_config(const Config& config) {
    // JSON has no text for NaN or infinity, so such a config is refused before anything is
    // written.
    if (!std::isfinite(config.display_scale)) return fail("display_scale is not a finite number");
    for (const auto& device : config.devices) {
        if (!std::isfinite(device.display_scale))
            return fail("display_scale of device " + device.model + " is not a finite number");
    }

    std::string out;
    PrettyObjectWriter writer(out, 0);
    visit_members(config, writer);
    std::string devices;
    // An empty list is written inline as []. Otherwise each device object starts on its own line
    // at indent 4, and the bracket closes at indent 2.
    if (config.devices.empty()) {
        devices = "[]";
    } else {
        devices = "[";
        for (std::size_t i = 0; i < config.devices.size(); ++i) {
            devices += i == 0 ? "\n    " : ",\n    ";
            PrettyObjectWriter device_writer(devices, 4);
            visit_members(config.devices[i], device_writer);
            device_writer.close();
        }
        devices += "\n  ]";
    }
    // devices goes in last, as text already formatted.
    writer.raw_member("devices", devices);
    writer.close();
    return out;
}

namespace {

Result<void> save_config_text(const std::string& text, const std::filesystem::path& path) {
    std::error_code ec;
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail("Could not create directory " + parent.string() + ": " + ec.message());
    }

    // A link (say, to a dotfiles repository) keeps pointing at the file it named.
    std::filesystem::path target = path;
    // symlink_status looks at the link itself and weakly_canonical resolves it. On error the plain
    // path is used.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        target = std::filesystem::weakly_canonical(path, ec);
        if (ec) target = path;
    }

    // The new file keeps the existing target's owner, group and mode. With no regular file there,
    // the attributes are nullopt and the umask decides the mode.
    const auto existing = existing_file_attributes(target);
    if (existing) {
        // A hand edit that no longer parses would be wiped by this save: keep it beside the file.
        const auto content = files::read_whole_file(target);
        if (!content) return fail("Could not read " + target.string() + " before replacing it");
        if (!parse_config(*content)) {
            auto kept = target;
            kept += kInvalidCopySuffix;
            // The copy is written with the original's attributes, so it is as private as the file
            // it preserves.
            if (auto copied = replace_file_atomically(kept, *content, existing); !copied)
                return fail("Could not keep a copy of the unparseable " + target.string() + ": " + copied.error().message);
        }
    }
    return replace_file_atomically(target, text, existing);
}

}  // namespace

Config load_config() { return load_config_from(config_path()); }

// Any read or parse failure gives Config::defaults(), not the values parse_config uses for absent
// keys.
Config load_config_from(const std::filesystem::path& path) {
    // Read with the rights of the home's owner: a link there never shows this process's files.
    // No file, no access or no parse: the defaults, silently.
    const auto content = session::read_as_owner_of_tree(path);
    if (!content) return Config::defaults();
    auto parsed = parse_config(*content);
    return parsed ? std::move(*parsed) : Config::defaults();
}

Result<void> save_config(const Config& config) { return save_config_to(config, config_path()); }

Result<void> save_config_to(const Config& config, const std::filesystem::path& path) {
    auto text = serialize_config(config);
    if (!text) return std::unexpected(text.error());
    // Everything below runs with the rights of the home's owner: the folders and the file are
    // theirs, and a link (say, to a dotfiles repository) can only lead where they may write.
    return session::as_owner_of_tree(path, [&] { return save_config_text(*text, path); });
}

// Each pass drops the device with the smallest last_used (unset counts as 0), skipping entries
// whose model is in_use; on a tie the earlier entry goes. Example: limit 2 and A(5), B(unset),
// C(9) with C in use removes B.
void forget_least_recently_used_devices(Config& config, std::size_t limit, std::string_view in_use) {
    auto& devices = config.devices;
    while (devices.size() > limit) {
        auto oldest = devices.end();
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (it->model == in_use) continue;
            if (oldest == devices.end() || it->last_used.value_or(0) < oldest->last_used.value_or(0)) oldest = it;
        }
        if (oldest == devices.end()) return;  // only entries of the device in use are left
        devices.erase(oldest);
    }
}

DeviceSetting* find_device(Config& config, std::string_view model) {
    for (auto& device : config.devices)
        if (device.model == model) return &device;
    return nullptr;
}

// Shares the search of the mutable overload. The cast only removes const, and the result is handed
// back as const.
const DeviceSetting* find_device(const Config& config, std::string_view model) {
    return find_device(const_cast<Config&>(config), model);
}

}  // namespace lumenfold::config
