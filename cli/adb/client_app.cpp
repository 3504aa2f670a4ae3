/*
 * Runs the client subcommands against the Android device through adb: installing the bundled APK,
 * starting, force-stopping and restarting the app. Every public command first calls
 * ensure_adb_device and returns quietly if it fails, then prints one bold outcome line. Start and
 * restart share launch, which sets up the adb forwarding before the am start call, so the
 * forwarding is in place before the app is started. Restart force-stops first, ignores that result
 * and waits 500 ms before launching.
 */
#include "cli/adb/client_app.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "cli/adb/adb.h"
#include "cli/adb/adb_session.h"
#include "cli/adb/device_info.h"
#include "cli/net/host_links.h"
#include "cli/shell/style.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace fs = std::filesystem;
namespace {

// An install copies the whole app to the device, over USB or Wi-Fi.
constexpr auto kInstallLimit = std::chrono::minutes(10);

void print_adb_failure(const ShellEnv& env, const Error& error) { style::say(env.o(), style::kBold, "Error: Failed to execute adb: " + error.message); }

// Steps shared by start and restart: the USB tunnel, then the launch.
Result<process::Finished> launch(const ShellEnv& env) {
    // Forwarding comes before the start. The serial and host IP are read fresh on each call, and a
    // missing host IP only drops the extra.
    setup_adb_forwarding(env);
    return start_client_app(get_adb_serial(), get_host_ip_address());
}

}  // namespace

// Candidates are tried in order and the first existing file wins; with HOME unset, the second
// candidate resolves under the current directory.
Result<fs::path> find_apk_file(const ShellEnv& env) {
    const char* home = std::getenv("HOME");
    const fs::path places[] = {
        env.self_exe.parent_path() / "../share/lumenfold",
        fs::path(home ? home : ".") / ".local/share/lumenfold/share",
    };
    for (const auto& place : places) {
        // The error_code overload keeps a permission or I/O error from throwing, so such a place
        // just counts as not holding the file.
        std::error_code ignored;
        if (fs::exists(place / kClientApkName, ignored)) return place / kClientApkName;
    }
    return fail(fmt::format("Could not find the client APK ({}) inside the installation.", kClientApkName));
}

Result<process::Finished> start_client_app(const std::optional<std::string>& serial, const std::optional<std::string>& host_ip) {
    // --es passes host_ip as a string extra to the activity; with no host IP the activity starts
    // without extras, and a nullopt serial is handed to run_adb_serial_cmd as it is.
    std::vector<std::string> args = {"shell", "am", "start", "-n", kClientActivity};
    if (host_ip) args.insert(args.end(), {"--es", "host_ip", *host_ip});
    return run_adb_serial_cmd(serial, args);
}

void client_install(const ShellEnv& env) {
    if (!ensure_adb_device(env)) return;
    auto apk = find_apk_file(env);
    if (!apk) {
        style::say(env.o(), style::kBold, "Error: " + apk.error().message);
        return;
    }
    style::say(env.o(), style::kBold, fmt::format("Installing client app ({})...", kClientApkName));
    // -r reinstalls over an existing copy. The 10-minute limit here must stay in step with the
    // time-out message below.
    auto installed = run_adb_target_cmd({"install", "-r", apk->string()}, kInstallLimit);
    if (!installed) print_adb_failure(env, installed.error());
    else if (installed->timed_out) style::say(env.o(), style::kBold, "Error: Installation failed. adb did not finish within 10 minutes.");
    else if (!installed->success()) style::say(env.o(), style::kBold, "Error: Installation failed. " + text::trimmed(installed->stderr_text()));
    else style::say(env.o(), style::kBold, "Success: App installed successfully.");
}

void client_start(const ShellEnv& env) {
    if (!ensure_adb_device(env)) return;
    auto started = launch(env);
    if (!started) print_adb_failure(env, started.error());
    else style::say(env.o(), style::kBold, "Success: Client app started.");
}

void client_stop(const ShellEnv& env) {
    if (!ensure_adb_device(env)) return;
    auto stopped = run_adb_target_cmd({"shell", "am", "force-stop", kClientPackage});
    if (!stopped) print_adb_failure(env, stopped.error());
    else style::say(env.o(), style::kBold, "Success: Client app stopped.");
}

void client_restart(const ShellEnv& env) {
    if (!ensure_adb_device(env)) return;
    (void)run_adb_target_cmd({"shell", "am", "force-stop", kClientPackage});
    env.sleep(std::chrono::milliseconds(500));
    auto started = launch(env);
    if (!started) print_adb_failure(env, started.error());
    else style::say(env.o(), style::kBold, "Success: Client app restarted.");
}

}  // namespace lumenfold::cli
