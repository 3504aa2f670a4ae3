/*
 * Prints the daemon status. Service enablement and activity come from quiet systemctl checks, the
 * pid from the daemon lookup, and uptime and memory from ps. CPU comes from the daemon's
 * statistics file when that is fresh, otherwise from a 150 ms sample of /proc. A closing block
 * shows the detected desktop and display backend, the encoder status, and the configured codec and
 * preset.
 */
#include "cli/service/daemon_status.h"

#include <charconv>
#include <chrono>
#include <fmt/format.h>

#include "cli/service/cpu_usage.h"
#include "cli/service/daemon_process.h"
#include "cli/service/daemon_stats.h"
#include "cli/service/user_service.h"
#include "cli/settings/encoder_status_file.h"
#include "cli/shell/style.h"
#include "cli/update/data_dir.h"
#include "cli/update/update_state.h"
#include "cli/shell/user_home.h"
#include "common/config/config.h"
#include "common/process/process.h"
#include "common/session/user_context.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// systemctl --user <verb> --quiet lumenfold.service
bool quiet_service_check(const ShellEnv& env, const char* verb) {
    // The command carries the user bus environment; its arguments are replaced to build the quiet
    // query.
    auto command = systemctl_user_cmd(env);
    command.args = {"--user", verb, "--quiet", kUserServiceName};
    auto checked = process::run(command);
    // A run that fails to start counts as false, so the check reads as disabled or inactive.
    return checked && checked->success();
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of wrapping the unsigned value.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void print_resources(const ShellEnv& env, std::uint32_t pid) {
    auto& out = env.o();
    // etime= and rss= suppress the headers, so the output is one line of two words, for example
    // '01:02:03 20480'.
    auto shown = process::run({.program = "ps", .args = {"-p", std::to_string(pid), "-o", "etime=,rss="}});
    const std::string output = shown ? shown->stdout_text() : std::string();
    const auto fields = text::words(output);
    if (fields.size() < 2) {
        out << "  Uptime / Resources:  " << style::paint(style::kYellow, "Unavailable") << "\n";
        return;
    }
    double rss_kb = 0;
    // An unparsable size leaves rss_kb at 0.
    std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), rss_kb);
    double cpu = 0;
    const auto stats = status::read_daemon_stats(lumenfold_config_dir() / "stats.json");
    // A stale or missing stats file falls back to a fresh sample, and to 0 when that sample fails.
    if (stats && is_fresh(*stats, unix_now())) cpu = stats->cpu_10s_avg;
    else cpu = get_instantaneous_cpu_usage(env, pid).value_or(0.0);
    out << "  Uptime:              " << fields[0] << "\n";
    out << fmt::format("  CPU Usage (10s avg): {:.1f}%\n", cpu);
    // Example: 20480 KB prints as 20.00 MB.
    out << fmt::format("  Memory Usage:        {:.2f} MB\n", rss_kb / 1024.0);
}

}  // namespace

void show_daemon_status(const ShellEnv& env) {
    auto& out = env.o();
    // 'installed' is true only when systemctl exists and a unit file is found; the two checks
    // below are skipped otherwise.
    const bool installed = user_systemctl_available(env);
    const bool enabled = installed && quiet_service_check(env, "is-enabled");
    const bool active = installed && quiet_service_check(env, "is-active");
    const auto pid = get_daemon_pid(env);

    style::say(out, style::kBold, "LumenFold Daemon Status:");
    out << "  Install Root:        " << update::lumenfold_data_dir().string() << "\n";
    if (const auto image = update::installed_current_target(update::lumenfold_data_dir())) out << "  Current AppImage:    " << image->string() << "\n";

    std::string service;
    // Without systemctl, an existing unit file still shows as installed but disabled.
    if (enabled) service = style::paint(style::kGreen, "Enabled (user service)");
    else if (user_service_installed(env)) service = style::paint(style::kYellow, "Installed but disabled");
    else service = style::paint(style::kYellow, "No user service installed");
    out << "  User Service:        " << service << "\n";

    // An active service wins over a found pid, so a daemon run by the service never shows as
    // standalone.
    if (active) out << "  Running State:       " << style::paint(style::kGreen, "Running (user service)") << "\n";
    else if (pid) out << "  Running State:       " << style::paint(style::kGreen, "Running (standalone)") << "\n";
    else out << "  Running State:       " << style::paint(style::kRed, "Not Running") << "\n";

    if (pid) {
        out << "  Process PID:         " << *pid << "\n";
        print_resources(env, *pid);
    } else {
        out << "  Process PID:         " << style::paint(style::kYellow, "Unavailable") << "\n";
    }

    const auto settings = config::load_config();
    using style::kBold, style::kReset;
    out << "\n" << style::paint(style::kCyan, "Protocol Info:") << "\n";
    out << fmt::format("  {}Display Protocol:{}  {}{} / {}{}\n", kBold, kReset, kBold, session::desktop_family_name(session::detect_desktop_family()),
                       session::display_backend_name(session::detect_display_backend()), kReset);
    out << fmt::format("  {}Active Encoder:{}    {}\n", kBold, kReset, style::paint(kBold, read_encoder_status(env)));
    out << fmt::format("  {}Video Codec:{}       {}{}{}\n", kBold, kReset, kBold, settings.video_codec, kReset);
    out << fmt::format("  {}Encoder Quality:{}   {}\n", kBold, kReset, style::paint(kBold, std::to_string(settings.encoder_preset)));
}

}  // namespace lumenfold::cli
