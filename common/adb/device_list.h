#pragma once
// The one reading of "adb devices" output, for the shell and the daemon.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::adb {

// One listed device: "<serial> <state> [details...]".
struct ListedDevice {
    std::string serial;
    std::string state;       // "device", "unauthorized", "offline", ...
    std::size_t fields = 0;  // number of white-space separated fields of its line (2 without -l)
};

// Every line with at least two fields, in order (the "List of devices attached" header included,
// which no caller mistakes for a device since its state field is "of").
std::vector<ListedDevice> parse_device_list(std::string_view adb_devices_output);

// A serial with ':' is adb over the network ("address:port"); any other is a USB device.
bool is_network_serial(std::string_view serial);

}  // namespace lumenfold::adb
