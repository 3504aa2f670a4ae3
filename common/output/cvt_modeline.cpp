/*
 * Takes the first line containing "Modeline" and keeps its words from the third on, after
 * "--newmode" and the new name. For 'Modeline "1920x1080_60.00" 173.00 1920 ...' the result is
 * --newmode, mode_name, 173.00, 1920 and the rest.
 */
#include "common/output/cvt_modeline.h"

#include "common/text/text.h"

namespace lumenfold::output {

std::optional<std::vector<std::string>> xrandr_newmode_args(std::string_view cvt_output, const std::string& mode_name) {
    for (auto line : text::lines(cvt_output)) {
        if (line.find("Modeline") == std::string_view::npos) continue;
        const auto words = text::words(line);
        if (words.empty()) return std::nullopt;
        std::vector<std::string> args = {"--newmode", mode_name};
        for (std::size_t i = 2; i < words.size(); ++i) args.emplace_back(words[i]);
        return args;
    }
    return std::nullopt;
}

}  // namespace lumenfold::output
