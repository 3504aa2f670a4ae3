/*
 * Handles the quoting of desktop bus tool text. A small state machine pulls single-quoted strings
 * out of printed output, escaping writes values back as GVariant string array literals, and
 * busctl's string property line is reduced to its bare value.
 */
#include "common/output/bus_tool_text.h"

#include "common/text/text.h"

namespace lumenfold::output {
namespace {

// A string for the inside of a single-quoted GVariant literal.
std::string escape_gvariant(const std::string& value) {
    std::string out;
    for (char c : value) {
        // Backslash and single quote are the only characters prefixed, so it's becomes it\'s
        // inside the quotes.
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> parse_single_quoted_strings(std::string_view text) {
    std::vector<std::string> strings;
    std::optional<std::string> open;
    bool escaped = false;
    for (char c : text) {
        // Outside a string every character but a quote is skipped; a quote opens an empty string,
        // so '' yields an empty entry.
        if (!open) {
            if (c == '\'') open.emplace();
            continue;
        }
        if (escaped) {
            *open += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '\'') {
            strings.push_back(std::move(*open));
            open.reset();
        } else {
            *open += c;
        }
    }
    return strings;  // a string still open at the end is dropped
}

std::string gvariant_string_array(const std::vector<std::string>& values) {
    std::string out = "[";
    // {"a", "b'c"} gives ['a', 'b\'c'], and an empty list gives [].
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", '" : "'") + escape_gvariant(values[i]) + "'";
    return out + "]";
}

std::optional<std::string> parse_busctl_string_property(std::string_view printed) {
    const auto decoded = text::decode_lenient(printed);
    auto value = text::trim(decoded);
    if (value.size() < 2 || !value.starts_with("s ")) return std::nullopt;
    value.remove_prefix(2);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
}

}  // namespace lumenfold::output
