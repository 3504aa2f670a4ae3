#pragma once
// The host a URL names, read the way a URL is defined (RFC 3986): the authority runs from after
// "scheme://" to the first '/', '?' or '#'; a user part ends at its last '@'; a port follows ':'.
// Written apart from the updater's policy so that its targets can hold that policy to its rule.
#include <string>
#include <string_view>

namespace lumenfold::fuzzing {

struct UrlHost {
    std::string scheme;  // lower case
    std::string host;    // lower case
    bool has_user = false;
    bool port_is_number = true;  // an absent or empty port counts as a number
};

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

inline UrlHost url_host(std::string_view url) {
    UrlHost parts;
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return parts;
    parts.scheme = ascii_lower(url.substr(0, separator));
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.has_user = true;
        authority.remove_prefix(at + 1);
    }
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
        for (const char c : authority.substr(colon + 1))
            if (c < '0' || c > '9') parts.port_is_number = false;
    }
    parts.host = ascii_lower(authority.substr(0, colon));
    return parts;
}

inline bool is_this_machine(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

}  // namespace lumenfold::fuzzing
