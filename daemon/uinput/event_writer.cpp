/*
 * Pushes one report's bytes into a uinput file, looping until the file has accepted all of them.
 */
#include "daemon/uinput/event_writer.h"

#include <algorithm>
#include <cerrno>

#include "common/os_error/os_error.h"

namespace lumenfold::uinput {

Result<void> write_report(UinputFile& file, const Report& report) {
    std::span<const std::byte> left = report.bytes();
    while (!left.empty()) {
        auto written = file.write(left);
        if (!written) {
            if (written.error().value() == EINTR) continue;
            return fail(os_error_text(written.error()));
        }
        if (*written == 0) return fail("failed to write whole buffer");
        // The min keeps the span in range even if the file reports more bytes than were offered.
        left = left.subspan(std::min(*written, left.size()));
    }
    return {};
}

}  // namespace lumenfold::uinput
