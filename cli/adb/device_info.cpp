/*
 * Answers questions about the tablet through adb, each answer trimmed; ask_device turns a failed
 * run, a non-zero exit or empty output into nullopt.
 */
#include "cli/adb/device_info.h"

#include <vector>

#include "cli/adb/adb.h"
#include "common/config/config.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// A successful, non-empty, trimmed answer of "adb [-s serial] args...".
std::optional<std::string> ask_device(const std::vector<std::string>& args) {
    auto answer = run_adb_target_cmd(args);
    if (!answer || !answer->success()) return std::nullopt;
    std::string value = text::trimmed(answer->stdout_text());
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> get_raw_device_model() {
    const auto settings = config::load_config();
    // A non-empty active_device_model in the config wins without touching adb.
    if (!settings.active_device_model.empty()) return settings.active_device_model;
    return ask_device({"shell", "getprop", "ro.product.model"});
}

std::string get_device_model_name() {
    const std::string ip = text::trimmed(config::load_config().client_ip);
    // For a remembered network address, adb connect to port 5555 is tried when "adb devices" does
    // not mention it. Its outcome is ignored, and the lookups below run either way.
    if (!ip.empty() && ip != "127.0.0.1" && ip != "localhost") {
        auto listed = run_adb({"devices"});
        if (!listed || listed->stdout_text().find(ip) == std::string::npos) (void)run_adb({"connect", ip + ":5555"});
    }
    const std::vector<std::vector<std::string>> sources = {
        {"shell", "settings", "get", "global", "device_name"},
        {"shell", "settings", "get", "secure", "bluetooth_name"},
        {"shell", "getprop", "ro.product.marketname"},
        {"shell", "getprop", "ro.product.model"},
    };
    for (const auto& source : sources)
        if (auto name = ask_device(source); name && *name != "null") return *name;
    return "Unknown Device";
}

bool is_android_app_running() {
    auto answer = run_adb_target_cmd({"shell", "pidof", kClientPackage});
    // pidof prints nothing and exits non-zero when no process of the package runs.
    return answer && answer->success() && !text::trim(answer->stdout_text()).empty();
}

}  // namespace lumenfold::cli
