#pragma once
// Input event records and the reports built from them.
//
// One record, as the kernel reads it from a uinput file (struct input_event on 64-bit Linux),
// little-endian:
//
//   0                8                16       18       20              24
//   +----------------+----------------+--------+--------+---------------+
//   | seconds (0)    | microsec. (0)  | type   | code   | value (i32)   |
//   +----------------+----------------+--------+--------+---------------+
//
// The time stamp stays zero: the kernel stamps uinput events itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumenfold::uinput {

inline constexpr std::size_t kEventRecordSize = 24;
// The largest report of any device: a pen contact that first enters range.
inline constexpr std::size_t kMaxReportRecords = 9;

struct InputEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const InputEvent&) const = default;
};

// The records of one report, written together in one write. Fixed capacity: reports are built
// on every touch, so they never allocate.
class Report {
public:
    void add(std::uint16_t type, std::uint16_t code, std::int32_t value);
    void add_sync();  // the closing synchronisation record (EV_SYN, SYN_REPORT, 0)

    bool empty() const { return count_ == 0; }
    std::size_t record_count() const { return count_; }
    std::span<const std::byte> bytes() const { return std::span(buffer_).first(count_ * kEventRecordSize); }

private:
    std::array<std::byte, kMaxReportRecords * kEventRecordSize> buffer_{};
    std::size_t count_ = 0;
};

// The records in a byte stream (whole records only).
std::vector<InputEvent> decode_records(std::span<const std::byte> bytes);

}  // namespace lumenfold::uinput
