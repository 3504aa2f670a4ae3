// Session sizes from arbitrary requested sizes, rates and scales (what a handshake's automatic
// profile or a stored device entry asks for), through the rules every connection applies: GNOME's
// scale steps, X11 physical scaling, the software cap, the largest-frame limit and the scale
// quantum. Whatever comes in, a session frame must stay within 8192 x 8192 and its byte count
// must fit.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/geometry/frame_size.h"
#include "daemon/transport/wifi/session_size_rules.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzBytes in(data, size);
    transport::wifi::SizeAndRate requested;
    requested.width = in.take<std::uint32_t>();
    requested.height = in.take<std::uint32_t>();
    requested.fps = in.take<std::uint32_t>();
    float scale = std::bit_cast<float>(in.take<std::uint32_t>());
    const auto flags = in.take<std::uint8_t>();
    const bool x11 = flags & 0x01;
    const bool software = flags & 0x02;
    if (flags & 0x04) scale = transport::wifi::normalize_gnome_scale(scale);

    const auto session = transport::wifi::session_frame_size(requested, scale, x11, software);
    check(session.width >= 1 && session.width <= geometry::kMaxFrameSide);
    check(session.height >= 1 && session.height <= geometry::kMaxFrameSide);
    const auto bytes = geometry::frame_byte_count(session.width, session.height, 4);
    check(bytes.has_value() && *bytes <= std::size_t{geometry::kMaxFrameSide} * geometry::kMaxFrameSide * 4);
    if (software)
        check(std::uint64_t{session.width} * session.height <= 3840ull * 2160ull && session.fps >= 1 && session.fps <= 240);
    return 0;
}
