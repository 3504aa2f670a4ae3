/*
 * Runs adb as the desktop user and derives device choices from its "devices" listing. Every call
 * goes through run_adb, which builds the command with the session's user runner. Each selection
 * helper runs adb afresh, so no state is kept between calls.
 */
#include "cli/adb/adb.h"

#include <algorithm>

#include "common/adb/device_list.h"
#include "common/session/run_as_user.h"

namespace lumenfold::cli {

Result<process::Finished> run_adb(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    auto command = session::command_as_user("adb");
    command.args = args;
    command.timeout = timeout;
    return process::run(command);
}

std::vector<std::string> list_adb_device_serials() {
    std::vector<std::string> serials;
    // When adb cannot run, the empty list makes every selection below return nothing or false.
    auto listed = run_adb({"devices"});
    if (!listed) return serials;
    // Only two-field lines in state "device" count, so an "unauthorized" device is left out.
    for (auto& device : adb::parse_device_list(listed->stdout_text()))
        if (device.fields == 2 && device.state == "device") serials.push_back(std::move(device.serial));
    return serials;
}

std::optional<std::string> get_adb_serial() {
    const auto serials = list_adb_device_serials();
    // A USB serial wins over any network one, whatever order adb lists them in.
    auto usb = std::ranges::find_if(serials, [](const std::string& s) { return !adb::is_network_serial(s); });
    if (usb != serials.end()) return *usb;
    auto network = std::ranges::find_if(serials, [](const std::string& s) { return adb::is_network_serial(s); });
    if (network != serials.end()) return *network;
    return std::nullopt;
}

std::optional<std::string> get_usb_adb_serial() {
    const auto serials = list_adb_device_serials();
    auto usb = std::ranges::find_if(serials, [](const std::string& s) { return !adb::is_network_serial(s); });
    if (usb != serials.end()) return *usb;
    return std::nullopt;
}

bool has_adb_serial(const std::string& serial) {
    const auto serials = list_adb_device_serials();
    return std::ranges::find(serials, serial) != serials.end();
}

Result<process::Finished> run_adb_serial_cmd(const std::optional<std::string>& serial, const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) {
    std::vector<std::string> full;
    // With serial "abc" and args {"shell","ls"}, adb gets "-s abc shell ls"; with no serial, adb
    // chooses the device itself.
    if (serial) full = {"-s", *serial};
    full.insert(full.end(), args.begin(), args.end());
    return run_adb(full, timeout);
}

Result<process::Finished> run_adb_target_cmd(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    // The device list is read again on each call; with no device, adb runs without "-s".
    return run_adb_serial_cmd(get_adb_serial(), args, timeout);
}

}  // namespace lumenfold::cli
