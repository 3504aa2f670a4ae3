// Feeds arbitrary bytes to the reader of the WiFi approval lists, which live in the user's home.
// Nothing may crash; every entry read is a clean device; writing the entries back and reading
// them again gives the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/approval/device_list.h"
#include "common/net/ip_literal.h"
#include "common/text/text.h"

using namespace lumenfold;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kLimit = 16;
    const auto devices = approval::parse_device_list(text, kLimit);
    check(devices.size() <= kLimit);
    for (const auto& device : devices) {
        check(!device.model.empty() && device.model.size() <= approval::kMaxModelBytes);
        check(text::strip_control_characters(device.model) == device.model);
        check(net::canonical_ip_text(device.address) == device.address);
    }
    check(approval::parse_device_list(approval::serialize_device_list(devices), kLimit) == devices);
    return 0;
}
