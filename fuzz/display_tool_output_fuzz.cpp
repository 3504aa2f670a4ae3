// Feeds arbitrary text to the parsers of xrandr, kscreen-doctor, gdctl and wlr-randr output. None
// may crash, and what they return must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/geometry/gdctl_parser.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/geometry/xrandr_parser.h"

using namespace lumenfold::geometry;

namespace {

// Aborting makes libFuzzer record the input as a crash when a property fails. std::abort runs
// whatever the build type, so the checks stay on where assert would be compiled out.
void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Each connected output must come back with a name. The geometry reading below is thrown away
    // and only has to survive the input.
    for (const auto& output : parse_xrandr_connected_outputs(input)) check(!output.name.empty());
    (void)parse_xrandr_output_geometry(input);

    for (const auto& output : parse_kscreen_outputs(input)) check(!output.name.empty());
    // The check covers the whole stripped result, so an ESC '[' pair left behind or formed by
    // joined leftovers also fails.
    check(strip_terminal_codes(input).find("\x1b[") == std::string::npos);

    const auto state = parse_gdctl_show(input);
    // Every monitor name kept inside a logical monitor must contain a '-'.
    for (const auto& logical : state.logical_monitors)
        for (const auto& monitor : logical.monitors) check(monitor.find('-') != std::string::npos);
    // Only displays with a positive width and height may count as real.
    for (const auto& geometry : gnome_real_display_geometries(state)) check(geometry.width >= 1 && geometry.height >= 1);

    // Each wlr-randr output needs a name, and computing its logical geometry must not crash.
    for (const auto& output : parse_wlr_randr_outputs(input)) {
        check(!output.name.empty());
        (void)output.logical_geometry();
    }
    return 0;
}
