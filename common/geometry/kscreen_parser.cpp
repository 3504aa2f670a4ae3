/*
 * Reads kscreen-doctor -o text into one record per output. Terminal escape codes are stripped
 * first. Then each Output: line opens a record and closes the previous one. Properties come either
 * on that same line or on the lines that follow, both forms fill the same fields, and later values
 * overwrite earlier ones.
 */
#include "common/geometry/kscreen_parser.h"

#include "common/text/text.h"

namespace lumenfold::geometry {
namespace {

// "Geometry: 0,0 1440x900": the two tokens after the keyword.
std::optional<DisplayGeometry> parse_geometry_tokens(std::string_view position, std::string_view size_text) {
    const auto comma = position.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto x = parse_i32(text::trim(position.substr(0, comma)));
    const auto y = parse_i32(text::trim(position.substr(comma + 1)));
    const auto size = parse_size_text(size_text);
    if (!x || !y || !size) return std::nullopt;
    return DisplayGeometry{*x, *y, size->width, size->height};
}

// "priority 1" marks the primary output; "priority 10" does not.
bool is_priority_one(const std::vector<std::string_view>& tokens, std::size_t at) {
    // The number must be exactly 1, so priority 2 or priority 10 leaves primary unset.
    return at + 1 < tokens.size() && tokens[at] == "priority" && tokens[at + 1] == "1";
}

void apply_geometry_line(KScreenOutput& output, std::string_view rest) {
    const auto tokens = text::words(rest);
    // A line with fewer than two words clears any geometry set earlier.
    output.geometry = tokens.size() >= 2 ? parse_geometry_tokens(tokens[0], tokens[1]) : std::nullopt;
}

void apply_scale_text(KScreenOutput& output, std::string_view value) {
    // Text that is not a number gives scale 1.0.
    output.scale = parse_float(text::trim(value)).value_or(1.0f);
}

// "0:2560x1600@120*!": the mode list entry marked current.
void apply_mode_token(KScreenOutput& output, std::string_view token) {
    // Needs a colon, then @, then * somewhere after the @. Example: 0:2560x1600@120*! gives 2560 x
    // 1600 and refresh 120. An unmarked mode is ignored, and when several modes are marked the
    // last one wins.
    const auto star = token.find('*');
    const auto colon = token.find(':');
    const auto at = token.find('@');
    if (star == std::string_view::npos || colon == std::string_view::npos || at == std::string_view::npos || at < colon || star < at)
        return;
    const auto size = parse_size_text(token.substr(colon + 1, at - colon - 1));
    if (!size) return;
    output.mode_size = size;
    const auto rate_end = token.find_first_of("*!", at);  // the marks come in either order
    // rate_end always finds at least the star checked above, so the rate text stops at the first
    // mark. An unparsable rate leaves refresh empty while the size stays set.
    output.refresh = parse_float(token.substr(at + 1, rate_end - at - 1));
}

// Older kscreen-doctor versions print a whole output on its "Output:" line.
void apply_inline_properties(KScreenOutput& output, const std::vector<std::string_view>& tokens) {
    // Words 0 to 2 are Output:, the id and the name. The words after Geometry: and priority are
    // also visited as modes, which ignores them because they carry no star.
    for (std::size_t i = 3; i < tokens.size(); ++i) {
        if (tokens[i] == "enabled") output.enabled = true;
        else if (tokens[i] == "connected") output.connected = true;
        else if (tokens[i] == "primary" || is_priority_one(tokens, i)) output.primary = true;
        else if (tokens[i] == "Geometry:")
            output.geometry = i + 2 < tokens.size() ? parse_geometry_tokens(tokens[i + 1], tokens[i + 2]) : std::nullopt;
        else if (tokens[i] == "Scale:" && i + 1 < tokens.size())
            apply_scale_text(output, tokens[i + 1]);
        else
            apply_mode_token(output, tokens[i]);
    }
}

}  // namespace

std::string strip_terminal_codes(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\x1b') {
            out += input[i];
            continue;
        }
        if (i + 1 < input.size() && input[i + 1] == '[') {
            // CSI: parameter and intermediate bytes, then one final byte in 0x40..0x7E.
            std::size_t j = i + 2;
            while (j < input.size() && static_cast<unsigned char>(input[j]) >= 0x20 &&
                   static_cast<unsigned char>(input[j]) <= 0x3F)
                ++j;
            // i lands on the final byte, which the loop's increment then skips; a sequence cut off
            // at the end consumes the rest of the input. Example: ESC[1;32mOutput: becomes
            // Output:. An ESC that is the last byte is dropped.
            i = j < input.size() ? j : input.size() - 1;
        } else if (i + 1 < input.size()) {
            ++i;  // a two-byte escape
        }
    }
    return out;
}

std::vector<KScreenOutput> parse_kscreen_outputs(std::string_view input) {
    const std::string plain = strip_terminal_codes(input);
    std::vector<KScreenOutput> outputs;
    std::optional<KScreenOutput> current;
    for (const auto raw : text::lines(plain)) {
        const auto line = text::trim(raw);
        if (line.starts_with("Output:")) {
            if (current) outputs.push_back(std::move(*current));
            current.reset();
            const auto tokens = text::words(line);
            // A malformed Output: line drops the record, and the lines after it are ignored until
            // the next Output: line.
            if (tokens.size() < 3) continue;
            current.emplace();
            current->name = std::string(tokens[2]);
            // The word primary anywhere on the line counts, even inside another word.
            current->primary = line.find("primary") != std::string_view::npos;
            apply_inline_properties(*current, tokens);
            continue;
        }
        if (!current) continue;
        const auto tokens = text::words(line);
        // Only whole-line matches count, so disabled or disconnected leave the flags false.
        if (line == "connected") current->connected = true;
        else if (line == "enabled") current->enabled = true;
        else if (is_priority_one(tokens, 0) || line.find("primary") != std::string_view::npos) current->primary = true;
        else if (line.starts_with("Geometry:")) apply_geometry_line(*current, line.substr(9));
        else if (line.starts_with("Scale:")) apply_scale_text(*current, line.substr(6));
        else if (line.starts_with("Modes:"))
            for (const auto token : text::words(line.substr(6))) apply_mode_token(*current, token);
    }
    // The last record has no following Output: line to close it.
    if (current) outputs.push_back(std::move(*current));
    return outputs;
}

}  // namespace lumenfold::geometry
