// Feeds arbitrary strings to the updater's URL policy (the manifest URL comes from the settings
// file and the environment, the artifact URL from the network). Nothing may crash; the loopback
// test agrees with its rule read from the URL itself, for any string and for URLs put together
// from loopback and foreign hosts, user parts and ports; without the user's opt-in only HTTPS, plain
// HTTP to this machine and, while it resolves here, plain HTTP to the vendor domain are allowed,
// and the resolver is asked about the vendor domain only; with the opt-in everything is allowed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/update/update_endpoints.h"
#include "cli/update/url_policy.h"
#include "fuzz/fuzz_bytes.h"
#include "fuzz/url_host.h"

using namespace lumenfold;
using fuzzing::check;

namespace {

// "http://" with the host this machine (any case), no user part, any numeric port.
bool loopback_by_rule(std::string_view url) {
    if (!url.starts_with("http://")) return false;
    const auto parts = fuzzing::url_host(url);
    return !parts.has_user && parts.port_is_number && fuzzing::is_this_machine(parts.host);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void check_policy(std::string_view url) {
    check(update::is_loopback_http_url(url) == loopback_by_rule(url));

    std::vector<std::string> asked;
    const update::LoopbackResolver local = [&](const std::string& host) {
        asked.push_back(host);
        return true;
    };
    const update::LoopbackResolver foreign = [](const std::string&) { return false; };

    const bool strict = update::update_url_allowed(url, false, foreign);
    check(strict == update::update_url_allowed(url, false, nullptr));
    check(strict == (url.starts_with("https://") || loopback_by_rule(url)));

    const bool vendor_local = update::update_url_allowed(url, false, local);
    for (const auto& host : asked) check(host == update::kVendorWebDomain);
    check(vendor_local || !strict);
    if (vendor_local && !strict) {
        const auto parts = fuzzing::url_host(url);
        check(parts.scheme == "http" && !parts.has_user && parts.host == update::kVendorWebDomain);
    }

    check(update::update_url_allowed(url, true, foreign) && update::update_url_allowed(url, true, local));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The manifest URL below must come from the settings alone.
    ::unsetenv("LUMENFOLD_UPDATE_MANIFEST_URL");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_policy(input);

    // A URL put together from parts, so that the accepted hosts are met in every spelling.
    fuzzing::FuzzBytes bytes(data, size);
    static constexpr std::array<std::string_view, 3> kSchemes{"http://", "https://", "HTTP://"};
    static constexpr std::array<std::string_view, 9> kHosts{"localhost", "LocalHost", "127.0.0.1", "127.0.0.2", "localhost.",
                                                            "lumenfold.app", "updates.lumenfold.app", "[::1]", ""};
    static constexpr std::array<std::string_view, 4> kUsers{"", "user@", "127.0.0.1@", "localhost:80@"};
    static constexpr std::array<std::string_view, 5> kPorts{"", ":", ":8080", ":80x", ":-1"};
    const auto choice = bytes.take<std::uint32_t>();
    const std::string url = std::string(kSchemes[choice % kSchemes.size()]) + std::string(kUsers[(choice >> 4) % kUsers.size()]) +
                            std::string(kHosts[(choice >> 8) % kHosts.size()]) + std::string(kPorts[(choice >> 16) % kPorts.size()]) +
                            std::string(reinterpret_cast<const char*>(bytes.rest()), bytes.rest_size());
    check_policy(url);

    // The settings' manifest URL: never blank, never padded, taken from the settings or the default.
    const std::string manifest_url = update::update_manifest_url(update::UpdateSettings{.manifest_url = std::string(input)});
    check(!manifest_url.empty() && !is_ascii_space(manifest_url.front()) && !is_ascii_space(manifest_url.back()));
    check(input.find(manifest_url) != std::string_view::npos || manifest_url == update::kDefaultManifestUrl);
    return 0;
}
