#pragma once
// Where the manifest comes from and which URLs the updater may fetch. Whatever is fetched decides
// which program the shell runs next, so plain HTTP is trusted only on this machine (loopback, or
// the vendor domain mapped to loopback) or after the user opted in to insecure URLs.
#include <optional>
#include <string>
#include <string_view>

#include "cli/update/update_context.h"

namespace lumenfold::update {

// LUMENFOLD_UPDATE_MANIFEST_URL when set and not blank, trimmed.
std::optional<std::string> manifest_url_override();

// The override, else the settings' URL when not blank, else the default.
std::string update_manifest_url(const UpdateSettings& settings);

// LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS is exactly "true", "yes" or "1"; otherwise the setting.
bool allow_insecure_update_urls(const UpdateSettings& settings);

// "http://127.0.0.1" or "http://localhost" as the whole host (any port), no user part.
bool is_loopback_http_url(std::string_view url);

// https, or anything once insecure URLs are allowed, or plain HTTP to loopback, or plain HTTP to
// the vendor domain while that resolves to a loopback address.
bool update_url_allowed(std::string_view url, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback);

// Resolves `host` at port 80 and reports whether any address is 127.x.x.x or ::1.
bool host_resolves_to_loopback(const std::string& host);

}  // namespace lumenfold::update
