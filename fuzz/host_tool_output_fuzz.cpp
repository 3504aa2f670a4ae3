// Feeds arbitrary text to the readings of the host-side tools' output that the shell and the
// daemon act on: adb's device list, the source address of "ip route get", the streaming peer in
// ss's socket table and the tablet's own "dumpsys wifi" link speed. None may crash, and what they
// return must hold together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/net/link_text.h"
#include "common/adb/device_list.h"
#include "common/net/host_address.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;

namespace {

bool has_blank(std::string_view text) { return text.find_first_of(" \t\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzBytes bytes(data, size);
    const auto flags = bytes.take<std::uint8_t>();
    const std::string input(reinterpret_cast<const char*>(bytes.rest()), bytes.rest_size());

    for (const auto& device : adb::parse_device_list(input)) {
        check(!device.serial.empty() && !has_blank(device.serial));
        check(!device.state.empty() && !has_blank(device.state));
        (void)adb::is_network_serial(device.serial);
    }

    // The address is handed to the tablet's shell: only a literal IP address may come out.
    if (const auto source = net::parse_route_source_address(input)) {
        check(net::is_ip_literal(*source));
        check(!has_blank(*source));
    }

    if (const auto peer = cli::streaming_peer_from_ss(input, (flags & 1) != 0, (flags & 2) != 0)) {
        check(peer->find_first_of("[]") == std::string::npos);
        if ((flags & 2) != 0) check(!cli::is_loopback_peer(*peer) && !peer->empty());
    }

    (void)cli::parse_wifi_link_speed(input);
    return 0;
}
