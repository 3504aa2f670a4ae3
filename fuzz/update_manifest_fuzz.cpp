// Feeds arbitrary bytes to the update manifest reader (the manifest comes from the network and
// decides which program the shell installs). Nothing may crash; a refused manifest says why; a
// key the reader does not know changes nothing; a manifest the check accepts is for this updater,
// names an artifact URL the fetch rules allow and a file name that stays inside the folder it is
// joined to; allowing insecure URLs never refuses a manifest that was accepted without.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/update/update_endpoints.h"
#include "cli/update/update_manifest.h"
#include "common/text/text.h"
#include "fuzz/fuzz_bytes.h"
#include "fuzz/url_host.h"

using namespace lumenfold;
using fuzzing::check;

namespace {

bool same(const update::UpdateManifest& a, const update::UpdateManifest& b) {
    return a.schema == b.schema && a.app == b.app && a.channel == b.channel && a.platform == b.platform && a.arch == b.arch &&
           a.version == b.version && a.minimum_supported == b.minimum_supported && a.critical == b.critical &&
           a.released_at == b.released_at && a.notes == b.notes && a.artifact.url == b.artifact.url &&
           a.artifact.sha256 == b.artifact.sha256 && a.artifact.size_bytes == b.artifact.size_bytes &&
           a.artifact.filename == b.artifact.filename;
}

bool is_valid_utf8(std::string_view text) { return text::decode_lenient(text) == text; }

// An artifact URL that may be fetched without the user's opt-in: HTTPS, or plain HTTP whose
// host is this machine or, while it resolves to this machine, the vendor domain.
bool fetchable_without_opt_in(std::string_view url, bool vendor_is_local) {
    if (url.starts_with("https://")) return true;
    const auto parts = fuzzing::url_host(url);
    if (parts.scheme != "http" || parts.has_user || !parts.port_is_number) return false;
    return fuzzing::is_this_machine(parts.host) || (vendor_is_local && parts.host == update::kVendorWebDomain);
}

void check_accepted(const update::UpdateManifest& manifest, bool vendor_is_local) {
    check(manifest.schema == 1);
    check(manifest.app == "lumenfold-daemon" && manifest.platform == "linux" && manifest.arch == "x86_64");
    check(fetchable_without_opt_in(manifest.artifact.url, vendor_is_local));
    // Joined to the downloads folder, the name is one entry directly inside it.
    const std::filesystem::path folder = "/var/lib/lumenfold/downloads";
    const std::filesystem::path joined = (folder / manifest.artifact.filename).lexically_normal();
    check(joined.parent_path() == folder && joined.filename() == manifest.artifact.filename);
    check(manifest.artifact.filename.find('\0') == std::string::npos);
}

void check_manifest(std::string_view text) {
    const auto manifest = update::parse_update_manifest(text);
    if (!manifest) {
        check(!manifest.error().message.empty());
        return;
    }
    const auto& m = *manifest;
    for (const std::string* member : {&m.app, &m.channel, &m.platform, &m.arch, &m.version, &m.artifact.url,
                                      &m.artifact.sha256, &m.artifact.filename})
        check(is_valid_utf8(*member));

    // The text parsed as an object: a member the reader does not know, put first, changes nothing.
    const std::size_t brace = text.find('{');
    check(brace != std::string_view::npos);
    const std::string with_unknown =
        std::string(text.substr(0, brace + 1)) + R"("x-unknown-to-the-reader":[1,{"schema":2}],)" + std::string(text.substr(brace + 1));
    const auto widened = update::parse_update_manifest(with_unknown);
    check(widened.has_value() && same(*widened, m));

    for (const bool vendor_is_local : {false, true}) {
        const update::LoopbackResolver resolver = [&](const std::string&) { return vendor_is_local; };
        const bool accepted = update::check_update_manifest(m, false, resolver).has_value();
        if (accepted) check_accepted(m, vendor_is_local);
        const auto insecure = update::check_update_manifest(m, true, resolver);
        check(insecure.has_value() || (!accepted && !insecure.error().message.empty()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_manifest(input);

    // The input as the last members of the artifact of a manifest that is otherwise accepted, and
    // as its file name and artifact URL (split at the first newline), so that both are reached often.
    const std::string accepted_start =
        R"({"schema":1,"app":"lumenfold-daemon","channel":"stable","platform":"linux","arch":"x86_64",)"
        R"("version":"1.2.3","artifact":{"url":"https://updates.lumenfold.app/a.tar.zst","sha256":"ab",)"
        R"("filename":"a.tar.zst",)";
    check_manifest(accepted_start + std::string(input) + "}}");

    const auto newline = input.find('\n');
    const auto quoted = [](std::string_view text) {
        return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const std::string_view url = newline == std::string_view::npos ? "https://updates.lumenfold.app/a" : input.substr(newline + 1);
    check_manifest(accepted_start + R"("filename":)" + quoted(input.substr(0, newline)) + R"(,"url":)" + quoted(url) + "}}");
    return 0;
}
