/*
 * Splits the words after "update" and dispatches them to the install, check and URL handlers, and
 * "rollback" to its own handler. Any returned error is printed in red. shell_update_context binds
 * the real data directory, settings file, resolver and standard output.
 */
#include "cli/update/update_commands.h"

#include <iostream>

#include "cli/update/config_settings_store.h"
#include "cli/update/data_dir.h"
#include "cli/update/rollback.h"
#include "cli/update/update_install.h"
#include "cli/update/update_output.h"
#include "cli/update/update_url_command.h"
#include "cli/update/url_policy.h"
#include "common/text/text.h"

namespace lumenfold::update {
namespace {

void report(const UpdateContext& context, const Result<void>& result) {
    // Success prints nothing here, because the handlers print their own messages.
    if (!result) *context.out << style::paint(style::kRed, result.error().message) << '\n';
}

}  // namespace

void run_update_command(const UpdateContext& context, std::string_view args) {
    const std::string_view words = text::trim(args);
    if (words.empty()) return report(context, handle_update_install(context));
    if (words == "check") return report(context, handle_update_check(context));
    // The trailing space in "url " keeps a word such as "urlx" from matching.
    if (words == "url" || words.starts_with("url ")) {
        // Dropping the three letters of "url" turns "url local" into "local"; a bare "url" passes
        // nullopt, which shows the current URL.
        const std::string_view argument = text::trim(words.substr(3));
        return report(context, handle_update_url_command(context, argument.empty() ? std::nullopt : std::optional(std::string(argument))));
    }
    // Any other word, including "check" followed by an argument, ends here.
    say(context, "Unknown command. Type 'help' for options.");
}

void run_rollback_command(const UpdateContext& context) { report(context, handle_rollback(context)); }

UpdateContext shell_update_context(const DaemonControl& daemon) {
    return UpdateContext{.data_dir = lumenfold_data_dir(),
                         .settings = config_settings_store(),
                         .daemon = daemon,
                         .resolves_to_loopback = host_resolves_to_loopback,
                         .out = &std::cout};
}

}  // namespace lumenfold::update
