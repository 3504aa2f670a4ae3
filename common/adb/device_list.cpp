/*
 * Splits adb devices output into lines and white-space fields, keeps each line's first two fields
 * with its field count, and treats serials containing a colon as network devices.
 */
#include "common/adb/device_list.h"

#include "common/text/text.h"

namespace lumenfold::adb {

std::vector<ListedDevice> parse_device_list(std::string_view adb_devices_output) {
    std::vector<ListedDevice> devices;
    for (auto line : text::lines(adb_devices_output)) {
        const auto fields = text::words(line);
        // Blank and one-word lines are skipped.
        if (fields.size() < 2) continue;
        devices.push_back({std::string(fields[0]), std::string(fields[1]), fields.size()});
    }
    return devices;
}

bool is_network_serial(std::string_view serial) { return serial.find(':') != std::string_view::npos; }

}  // namespace lumenfold::adb
