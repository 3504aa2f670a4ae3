// Decodes arbitrary bytes as 14-byte input records; every record must decode, and encoding the
// decoded message must give a record that decodes to the same message.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "daemon/transport/wifi/protocol.h"

using namespace lumenfold::transport::wifi::protocol;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Pressure may be any bit pattern, NaN included, so compare it bitwise.
bool same(const InputMessage& a, const InputMessage& b) {
    if (a.index() != b.index()) return false;
    if (const auto* touch = std::get_if<TouchInput>(&a)) {
        const auto& other = std::get<TouchInput>(b);
        return touch->contact == other.contact && touch->x == other.x && touch->y == other.y &&
               std::bit_cast<std::uint32_t>(touch->pressure) == std::bit_cast<std::uint32_t>(other.pressure) &&
               touch->eraser == other.eraser && touch->stylus == other.stylus;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t offset = 0; offset + kInputRecordLength <= size; offset += kInputRecordLength) {
        const std::span<const std::uint8_t, kInputRecordLength> record(data + offset, kInputRecordLength);
        const InputMessage message = decode_input(record);
        const std::uint8_t flags = record[13];
        if (flags & kFlagScroll) check(std::holds_alternative<ScrollInput>(message));
        else if (flags & kFlagPresetRequest) check(std::holds_alternative<PresetRequest>(message));
        else check(std::holds_alternative<TouchInput>(message));
        check(same(decode_input(encode_input(message)), message));
    }
    return 0;
}
