#include "cli/update/url_policy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "cli/update/update_endpoints.h"
#include "common/text/text.h"

namespace lumenfold::update {

std::optional<std::string> manifest_url_override() {
    const char* value = std::getenv("LUMENFOLD_UPDATE_MANIFEST_URL");
    if (!value) return std::nullopt;
    std::string url = text::trimmed(value);
    // A variable that is only whitespace counts as unset.
    if (url.empty()) return std::nullopt;
    return url;
}

std::string update_manifest_url(const UpdateSettings& settings) {
    if (auto url = manifest_url_override()) return *url;
    std::string configured = text::trimmed(settings.manifest_url);
    if (!configured.empty()) return configured;
    return kDefaultManifestUrl;
}

bool allow_insecure_update_urls(const UpdateSettings& settings) {
    if (const char* value = std::getenv("LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS")) {
        const std::string_view flag(value);
        // Only these exact lowercase values enable it; "TRUE" or "0" falls through to the setting.
        // The variable can turn insecure URLs on, never off.
        if (flag == "true" || flag == "yes" || flag == "1") return true;
    }
    return settings.allow_insecure_urls;
}

bool is_loopback_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) return false;
    url.remove_prefix(scheme.size());
    const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    // A user part ("http://127.0.0.1@elsewhere/") would name another host.
    if (authority.find('@') != std::string_view::npos) return false;
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    }
    // An IPv6 literal such as [::1] is cut at its first colon and never matches.
    // "localhost.example" does not match either.
    const std::string lower = text::to_lower(host);
    return lower == "127.0.0.1" || lower == "localhost";
}

bool update_url_allowed(std::string_view url, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback) {
    if (url.starts_with("https://")) return true;
    if (insecure_allowed) return true;
    if (is_loopback_http_url(url)) return true;
    const std::string vendor_prefix = std::string("http://") + kVendorWebDomain + "/";
    // The URL must start with the domain followed directly by '/', so an explicit port or a longer
    // host with the same start fails. A null resolver means not allowed.
    return url.starts_with(vendor_prefix) && resolves_to_loopback && resolves_to_loopback(kVendorWebDomain);
}

bool host_resolves_to_loopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // Port 80 and SOCK_STREAM only shape the query. A failed lookup counts as not loopback.
    if (::getaddrinfo(host.c_str(), "80", &hints, &results) != 0) return false;
    bool loopback = false;
    for (const addrinfo* entry = results; entry && !loopback; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            loopback = (ntohl(address->sin_addr.s_addr) >> 24) == 127;
        } else if (entry->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            loopback = IN6_IS_ADDR_LOOPBACK(&address->sin6_addr);
        }
    }
    ::freeaddrinfo(results);
    return loopback;
}

}  // namespace lumenfold::update
