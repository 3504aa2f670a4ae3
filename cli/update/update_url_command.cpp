/*
 * Implements "update url". With no argument, or a blank one, it prints the effective source.
 * Otherwise the trimmed argument selects a keyword or a URL scheme, and the edited settings are
 * saved before any message is printed. Only "local" and the http and file schemes turn insecure
 * URLs on, the reset keywords turn them off, and an https URL leaves the flag as it was.
 */
#include "cli/update/update_url_command.h"

#include "cli/update/update_endpoints.h"
#include "cli/update/update_output.h"
#include "cli/update/url_policy.h"
#include "common/text/text.h"

namespace lumenfold::update {
namespace {

void show_source(const UpdateContext& context) {
    const UpdateSettings settings = context.settings.load();
    const std::string configured = text::trimmed(settings.manifest_url);
    if (!configured.empty()) {
        say(context, "Update manifest URL: " + settings.manifest_url);
        say(context, "Source: config");
    } else {
        say(context, "Update manifest URL: " + std::string(kDefaultManifestUrl));
        say(context, "Source: default");
    }
    // update_manifest_url prefers this variable over both sources, so it is shown in addition
    // whenever it is set.
    if (auto override_url = manifest_url_override()) say(context, "Environment override: " + *override_url, style::kYellow);
    // The answer reflects the environment variable as well as the saved setting.
    const bool insecure = settings.allow_insecure_urls || allow_insecure_update_urls(settings);
    say(context, std::string("Allow insecure update URLs: ") + (insecure ? "yes" : "no"));
}

}  // namespace

Result<void> handle_update_url_command(const UpdateContext& context, const std::optional<std::string>& argument) {
    // Trimming makes " local " the keyword. Keywords are case-sensitive, so "LOCAL" ends in the
    // error below.
    const std::string value = argument ? text::trimmed(*argument) : std::string();
    if (value.empty()) {
        show_source(context);
        return {};
    }

    UpdateSettings settings = context.settings.load();
    std::vector<std::string> messages;
    if (value == "clear" || value == "reset" || value == "default" || value == "public") {
        settings.manifest_url.clear();
        settings.allow_insecure_urls = false;
        messages = {"Update manifest URL reset to public Cloudflare default: " + std::string(kDefaultManifestUrl)};
    } else if (value == "local") {
        settings.manifest_url = kLocalTestManifestUrl;
        settings.allow_insecure_urls = true;
        messages = {"Update manifest URL set to local server: " + std::string(kLocalTestManifestUrl),
                    "Insecure update URLs are enabled for local updates."};
    } else if (value.starts_with("https://")) {
        // The insecure flag is left untouched, so an earlier "local" or http setting stays in
        // force.
        settings.manifest_url = value;
        messages = {"Update manifest URL set to " + value};
    } else if (value.starts_with("http://") || value.starts_with("file://")) {
        settings.manifest_url = value;
        settings.allow_insecure_urls = true;
        messages = {"Update manifest URL set to " + value, "Insecure update URLs are enabled for this explicit config."};
    } else {
        // An unknown value returns before anything is saved.
        return fail("Update manifest URL must start with https://, http://, file://, or be 'public'/'local'");
    }

    // Messages print only after a successful save: the first in green, any further ones in yellow
    // as warnings.
    if (auto saved = context.settings.save(settings); !saved) return fail("Could not save update config: " + saved.error().message);
    say(context, messages.front(), style::kGreen);
    for (std::size_t i = 1; i < messages.size(); ++i) say(context, messages[i], style::kYellow);
    return {};
}

}  // namespace lumenfold::update
