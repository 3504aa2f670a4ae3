// Feeds arbitrary text to the readings of the desktop tools that the output set-up and input
// mapping act on: the single-quoted strings of gdbus and gsettings, busctl's string property and
// cvt's modeline. None may crash; strings read back from what gvariant_string_array wrote are the
// strings written; the modeline gives xrandr one argument per word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/output/bus_tool_text.h"
#include "common/output/cvt_modeline.h"
#include "common/text/text.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> strings = output::parse_single_quoted_strings(input);
    check(output::parse_single_quoted_strings(output::gvariant_string_array(strings)) == strings);

    if (const auto property = output::parse_busctl_string_property(input)) {
        check(text::decode_lenient(*property) == *property);
        check(property->empty() || (property->front() != '"' && property->back() != '"'));
    }

    if (const auto args = output::xrandr_newmode_args(input, "1920x1080")) {
        check(args->size() >= 2 && (*args)[0] == "--newmode" && (*args)[1] == "1920x1080");
        for (std::size_t i = 2; i < args->size(); ++i) check(!(*args)[i].empty() && text::words((*args)[i]).size() == 1);
    }
    return 0;
}
