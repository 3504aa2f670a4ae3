/*
 * Turns manifest JSON into an UpdateManifest, refuses manifests not meant for this updater, and
 * fetches the manifest with a fallback to the local test manifest. MemberReader reads one object's
 * members into fields and records only the first problem while reading goes on, so
 * parse_update_manifest reads every field and reports one message at the end.
 * fetch_update_manifest chains fetch, parse and check, so a returned manifest's artifact URL has
 * passed the URL policy and its file name the plain-name test.
 */
#include "cli/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "cli/update/download.h"
#include "cli/update/update_endpoints.h"
#include "cli/update/url_policy.h"

namespace lumenfold::update {
namespace {

using nlohmann::json;

// Reads members of one JSON object, remembering the first problem.
class MemberReader {
public:
    // The reader keeps a reference to the object, which must outlive it. The scope is put before
    // keys in messages; for example, "artifact." gives "missing field `artifact.url`".
    MemberReader(const json& object, std::string scope) : object_(object), scope_(std::move(scope)) {}

    // For required fields, an absent member or one of the wrong type notes a problem and leaves
    // the target unchanged.
    void text(const char* key, std::string& into) { required(key, into, &json::is_string, "a string"); }
    void integer(const char* key, std::int64_t& into) { required(key, into, &json::is_number_integer, "an integer"); }
    // For optional fields, an absent or null member leaves the target empty without a problem,
    // while a present member of the wrong type is a problem.
    void text(const char* key, std::optional<std::string>& into) { optional(key, into, &json::is_string, "a string"); }
    void flag(const char* key, std::optional<bool>& into) { optional(key, into, &json::is_boolean, "a boolean"); }
    // is_number_unsigned is false for negative and fractional numbers, so -1 or 2.5 is a type
    // error.
    void count(const char* key, std::optional<std::uint64_t>& into) { optional(key, into, &json::is_number_unsigned, "an unsigned integer"); }
    const json* object(const char* key) {
        const json* member = find(key);
        if (!member) {
            missing(key);
            return nullptr;
        }
        if (!member->is_object()) {
            wrong(key, "an object");
            return nullptr;
        }
        return member;
    }

    const std::optional<std::string>& problem() const { return problem_; }

private:
    using Check = bool (json::*)() const noexcept;

    const json* find(const char* key) const {
        const auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }
    void missing(const char* key) { note("missing field `" + scope_ + key + "`"); }
    void wrong(const char* key, const char* expected) { note("invalid type for `" + scope_ + key + "`, expected " + expected); }
    // Only the first message is kept, so the reported error is the earliest field in reading order
    // that went wrong.
    void note(std::string message) {
        if (!problem_) problem_ = std::move(message);
    }

    template <typename T>
    void required(const char* key, T& into, Check check, const char* expected) {
        const json* member = find(key);
        if (!member) return missing(key);
        // Calls the chosen json type test through the member pointer, for example
        // &json::is_string.
        if (!(member->*check)()) return wrong(key, expected);
        into = member->get<T>();
    }
    template <typename T>
    void optional(const char* key, std::optional<T>& into, Check check, const char* expected) {
        const json* member = find(key);
        if (!member || member->is_null()) return;
        if (!(member->*check)()) return wrong(key, expected);
        into = member->get<T>();
    }

    const json& object_;
    std::string scope_;
    std::optional<std::string> problem_;
};

// The file name is joined to our own folders, so it must not climb out of them.
bool is_plain_file_name(std::string_view name) {
    // Rejects empty names, "." and "..", and any name with '/' or NUL. So "../x" and "a/b" fail,
    // while "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
    // The false argument makes parse return a discarded value instead of throwing on bad text.
    const json document = json::parse(json_text, nullptr, false);
    if (document.is_discarded()) return fail("the text is not valid JSON");
    if (!document.is_object()) return fail("expected a JSON object");

    UpdateManifest manifest;
    MemberReader top(document, "");
    top.integer("schema", manifest.schema);
    top.text("app", manifest.app);
    top.text("channel", manifest.channel);
    top.text("platform", manifest.platform);
    top.text("arch", manifest.arch);
    top.text("version", manifest.version);
    top.text("minimum_supported", manifest.minimum_supported);
    top.flag("critical", manifest.critical);
    top.text("released_at", manifest.released_at);
    top.text("notes", manifest.notes);
    // A missing or non-object artifact is noted on the top reader. When the artifact itself has a
    // problem, that one is returned even if a top-level field read earlier also failed.
    if (const json* artifact = top.object("artifact")) {
        MemberReader inner(*artifact, "artifact.");
        inner.text("url", manifest.artifact.url);
        inner.text("sha256", manifest.artifact.sha256);
        inner.count("size_bytes", manifest.artifact.size_bytes);
        inner.text("filename", manifest.artifact.filename);
        if (inner.problem()) return fail(*inner.problem());
    }
    if (top.problem()) return fail(*top.problem());
    return manifest;
}

Result<void> check_update_manifest(const UpdateManifest& manifest, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback) {
    // Checks run in order and the first failing one is returned. The URL check applies
    // update_url_allowed with the caller's insecure flag and resolver.
    if (manifest.schema != 1) return fail("Unsupported update manifest schema: " + std::to_string(manifest.schema));
    if (manifest.app != "lumenfold-daemon" || manifest.platform != "linux") return fail("Update manifest is not for the LumenFold Linux daemon");
    if (manifest.arch != "x86_64") return fail("This updater only supports x86_64 artifacts, got " + manifest.arch);
    if (!update_url_allowed(manifest.artifact.url, insecure_allowed, resolves_to_loopback)) return fail("Update artifact URL must use HTTPS");
    if (!is_plain_file_name(manifest.artifact.filename))
        return fail("Update manifest names an artifact file that is not a plain file name: " + manifest.artifact.filename);
    return {};
}

Result<UpdateManifest> fetch_update_manifest(const UpdateContext& context) {
    const UpdateSettings settings = context.settings.load();
    const std::string url = update_manifest_url(settings);
    const bool insecure = allow_insecure_update_urls(settings);

    auto body = fetch_url_to_string(url, insecure, context.resolves_to_loopback);
    if (!body) {
        // The fallback applies only when the default URL was used and a resolver is given and
        // reports the vendor domain as loopback. A configured or overridden URL that fails returns
        // its error at once.
        const bool vendor_domain_is_local = url == kDefaultManifestUrl && context.resolves_to_loopback &&
                                            context.resolves_to_loopback(kVendorWebDomain);
        if (!vendor_domain_is_local) return fail("Could not download update manifest: " + body.error().message);
        auto local = fetch_url_to_string(kLocalTestManifestUrl, insecure, context.resolves_to_loopback);
        if (!local)
            return fail("Could not download update manifest: " + body.error().message +
                        ". Local test manifest also failed: " + local.error().message);
        // The local body replaces the failed one, then goes through the same parse and check.
        body = std::move(local);
    }

    auto manifest = parse_update_manifest(*body);
    if (!manifest) return fail("Could not parse update manifest: " + manifest.error().message);
    // Checked with the insecure flag read from the settings at the top of this function.
    if (auto checked = check_update_manifest(*manifest, insecure, context.resolves_to_loopback); !checked)
        return std::unexpected(checked.error());
    return manifest;
}

}  // namespace lumenfold::update
