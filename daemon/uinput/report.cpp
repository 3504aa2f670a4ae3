/*
 * Packs input events into fixed-size little-endian records in a Report's inline buffer, and reads
 * such records back. add writes type, code and value at their offsets with the time stamp zeroed.
 * add_sync appends the closing record, and decode_records reverses the packing.
 */
#include "daemon/uinput/report.h"

#include <linux/input-event-codes.h>

#include <cassert>
#include <cstring>

namespace lumenfold::uinput {
namespace {

// The bytes are written one at a time, so the order is little-endian whatever the host's order is.
void put_le16(std::byte* at, std::uint16_t value) {
    at[0] = static_cast<std::byte>(value & 0xFF);
    at[1] = static_cast<std::byte>(value >> 8);
}

void put_le32(std::byte* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_le(const std::byte* at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

void Report::add(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    assert(count_ < kMaxReportRecords);
    // When assertions are off, a full report ignores further records instead of writing past the
    // buffer.
    if (count_ >= kMaxReportRecords) return;
    std::byte* record = buffer_.data() + count_ * kEventRecordSize;
    std::memset(record, 0, 16);
    put_le16(record + 16, type);
    put_le16(record + 18, code);
    // Negative values are stored as their two's-complement bits, e.g. -1 becomes FF FF FF FF, and
    // decode_records casts them back.
    put_le32(record + 20, static_cast<std::uint32_t>(value));
    ++count_;
}

void Report::add_sync() { add(EV_SYN, SYN_REPORT, 0); }

std::vector<InputEvent> decode_records(std::span<const std::byte> bytes) {
    std::vector<InputEvent> events;
    // A trailing partial record is skipped.
    for (std::size_t at = 0; at + kEventRecordSize <= bytes.size(); at += kEventRecordSize) {
        const std::byte* record = bytes.data() + at;
        events.push_back({static_cast<std::uint16_t>(get_le(record + 16, 2)), static_cast<std::uint16_t>(get_le(record + 18, 2)),
                          static_cast<std::int32_t>(get_le(record + 20, 4))});
    }
    return events;
}

}  // namespace lumenfold::uinput
