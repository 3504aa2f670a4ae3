// Decoded input records through what the input channel does with them: the distance test of a
// held-back lift, the desktop and mirror mappings with arbitrary client areas and mapping values,
// the pen pressure, and the finger, pen and wheel reports. Nothing may overflow; mapped points
// stay in the client area (no desktop mapping) or the primary display (mirror mode); every report
// fits one write.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "daemon/touch_mapping/coordinate_mapping.h"
#include "daemon/touch_mapping/touch_distance.h"
#include "daemon/transport/wifi/protocol.h"
#include "daemon/uinput/trackers.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;
namespace protocol = transport::wifi::protocol;

namespace {

// Touches count as far apart when more than 2000 units separate them, since 2000 × 2000 =
// 4,000,000.
constexpr std::uint64_t kSameTouchDistanceSquared = 4'000'000;

// The distance test done in 128 bits, where nothing can wrap.
bool far_apart_reference(const protocol::TouchInput& a, const protocol::TouchInput& b) {
    // For coordinates of up to 32 bits, dx can reach about 2^32 and dx² + dy² about 2^65, which is
    // past any 64-bit type. __extension__ keeps pedantic builds quiet about the non-standard type.
    __extension__ using Wide = __int128;
    const Wide dx = Wide{a.x} - Wide{b.x};
    const Wide dy = Wide{a.y} - Wide{b.y};
    return dx * dx + dy * dy > Wide{kSameTouchDistanceSquared};
}

// Accepts 0 ≤ value < extent. An extent of 0 is treated as 1, so with width 0 only x = 0 passes.
bool inside(std::int32_t value, std::uint32_t extent) {
    return value >= 0 && static_cast<std::uint64_t>(value) < (extent == 0 ? 1 : std::uint64_t{extent});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 32 bytes are eight 4-byte settings, and any that are missing read as 0. Braced
    // initialisation evaluates left to right, so the four mapping values are taken in field order.
    // The rest of the input is a run of records.
    fuzzing::FuzzBytes in(data, size);
    const auto max_width = in.take<std::uint32_t>();
    const auto max_height = in.take<std::uint32_t>();
    const touch_mapping::DesktopMapping mapping{in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::uint32_t>(),
                                                in.take<std::uint32_t>()};
    const auto primary_width = in.take<std::uint32_t>();
    const auto primary_height = in.take<std::uint32_t>();

    uinput::FingerTracker finger;
    uinput::PenTracker pen;
    uinput::ScrollAccumulator wheel;
    std::optional<protocol::TouchInput> last;
    // Only whole records are decoded; a trailing partial record is ignored.
    for (std::size_t offset = 0; offset + protocol::kInputRecordLength <= in.rest_size();
         offset += protocol::kInputRecordLength) {
        const std::span<const std::uint8_t, protocol::kInputRecordLength> record(in.rest() + offset,
                                                                                 protocol::kInputRecordLength);
        const protocol::InputMessage message = protocol::decode_input(record);
        if (const auto* scroll = std::get_if<protocol::ScrollInput>(&message)) {
            // After every report, each remainder must stay strictly between -120 and 120, and a
            // report holds at most 5 records.
            const auto report = wheel.report(scroll->horizontal, scroll->vertical);
            check(report.record_count() <= 5);
            check(wheel.vertical_remainder() > -120 && wheel.vertical_remainder() < 120);
            check(wheel.horizontal_remainder() > -120 && wheel.horizontal_remainder() < 120);
            continue;
        }
        const auto* touch = std::get_if<protocol::TouchInput>(&message);
        if (!touch) continue;
        // Consecutive touches are compared, so the library's distance test has to agree with the
        // 128-bit reference on every pair.
        if (last) {
            check(touch_mapping::squared_distance_exceeds(last->x, last->y, touch->x, touch->y, kSameTouchDistanceSquared) ==
                  far_apart_reference(*last, *touch));
        }
        last = *touch;

        // With a default mapping, every point must land in the client area, whatever the
        // coordinates.
        const auto unmapped = touch_mapping::map_to_desktop(touch->x, touch->y, max_width, max_height, {});
        check(inside(unmapped.x, max_width) && inside(unmapped.y, max_height));
        // The point mapped with arbitrary values is not bounds-checked here. It only feeds the
        // trackers below.
        const auto on_desktop = touch_mapping::map_to_desktop(touch->x, touch->y, max_width, max_height, mapping);
        // Mirror mapping is exercised only when all four sizes are non-zero.
        if (primary_width != 0 && primary_height != 0 && max_width != 0 && max_height != 0) {
            const auto mirrored =
                touch_mapping::map_to_mirrored_display(touch->x, touch->y, max_width, max_height, primary_width, primary_height);
            check(inside(mirrored.x, primary_width) && inside(mirrored.y, primary_height));
        }

        // The pressure may be any float bit pattern, and the result must still fall in 100..1024.
        const std::int32_t pressure = uinput::pen_pressure_value(touch->pressure);
        check(pressure >= 100 && pressure <= 1024);
        // Stylus touches go to the pen tracker and all others to the finger tracker, both at the
        // desktop-mapped point.
        const auto report = touch->stylus ? pen.report(touch->contact, on_desktop.x, on_desktop.y, pressure)
                                          : finger.report(touch->contact, on_desktop.x, on_desktop.y);
        check(report.record_count() <= uinput::kMaxReportRecords);
    }
    return 0;
}
