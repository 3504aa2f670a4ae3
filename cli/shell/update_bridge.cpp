#include "cli/shell/update_bridge.h"

#include "cli/service/daemon_control.h"
#include "cli/service/daemon_process.h"
#include "cli/shell/style.h"
#include "cli/update/data_dir.h"
#include "cli/update/rollback.h"
#include "cli/update/update_install.h"
#include "cli/update/update_url_command.h"
#include "cli/update/url_policy.h"
#include "common/config/config.h"

namespace lumenfold::cli {
namespace {

// The update commands' view of the shell: the settings file's update members, the daemon's
// service control and this shell's output.
update::UpdateContext update_context(const ShellEnv& env) {
    update::UpdateContext context;
    context.data_dir = update::lumenfold_data_dir();
    context.settings.load = [] {
        const auto settings = config::load_config();
        return update::UpdateSettings{settings.update_manifest_url, settings.allow_insecure_update_urls};
    };
    context.settings.save = [](const update::UpdateSettings& wanted) {
        auto settings = config::load_config();
        settings.update_manifest_url = wanted.manifest_url;
        settings.allow_insecure_update_urls = wanted.allow_insecure_urls;
        return config::save_config(settings);
    };
    context.daemon.is_running = [&env] { return is_daemon_running(env); };
    context.daemon.restart = [&env] { restart_daemon(env); };
    context.resolves_to_loopback = update::host_resolves_to_loopback;
    context.out = env.out;
    return context;
}

void report(const ShellEnv& env, const Result<void>& done) {
    if (!done) style::say(env.o(), style::kRed, done.error().message);
}

}  // namespace

void run_update_check(const ShellEnv& env) { report(env, update::handle_update_check(update_context(env))); }
void run_update_install(const ShellEnv& env) { report(env, update::handle_update_install(update_context(env))); }
void run_update_url(const ShellEnv& env, const std::optional<std::string>& argument) {
    report(env, update::handle_update_url_command(update_context(env), argument));
}
void run_rollback(const ShellEnv& env) { report(env, update::handle_rollback(update_context(env))); }

}  // namespace lumenfold::cli
