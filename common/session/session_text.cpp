/*
 * Parses three session texts without failing on bad input. /proc environ bytes and the user
 * service manager's NAME=value lines become maps, with the manager's $'...' quoting decoded, and
 * os-release gives its ID. Malformed entries are skipped one by one, and a later duplicate name
 * overwrites an earlier one.
 */
#include "common/session/session_text.h"

#include <algorithm>
#include <optional>

#include "common/text/text.h"

namespace lumenfold::session {

std::map<std::string, std::string> parse_environ(std::string_view bytes) {
    std::map<std::string, std::string> env;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const auto entry = bytes.substr(start, end - start);
        // start moves past the NUL, so a trailing NUL ends the loop, and back-to-back NULs give
        // empty entries that then fail the '=' test.
        start = end + 1;
        if (text::decode_lenient(entry) != entry) continue;  // not valid UTF-8
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // Splits at the first '=', so "A=b=c" maps A to "b=c"; both sides are trimmed.
        env[text::trimmed(entry.substr(0, eq))] = text::trimmed(entry.substr(eq + 1));
    }
    return env;
}

namespace {

// A shell-style name: ASCII letters, digits and underscore, not starting with a digit.
bool is_variable_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inside of $'...': backslash escapes of quotes, backslashes and bytes in hex or octal.
std::optional<std::string> decode_c_escapes(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out += quoted[i];
            continue;
        }
        // A lone trailing backslash rejects the whole value.
        if (++i == quoted.size()) return std::nullopt;
        const char c = quoted[i];
        if (c == '\\' || c == '\'' || c == '"') {
            out += c;
        } else if (c == 'x' && i + 2 < quoted.size() && hex_digit(quoted[i + 1]) >= 0 && hex_digit(quoted[i + 2]) >= 0) {
            // Exactly two hex digits are required; "\x41" gives 65, and the index then skips both
            // digits.
            out += static_cast<char>(hex_digit(quoted[i + 1]) * 16 + hex_digit(quoted[i + 2]));
            i += 2;
        } else if (c >= '0' && c <= '3' && i + 2 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '7' &&
                   quoted[i + 2] >= '0' && quoted[i + 2] <= '7') {
            // Three octal digits with the first at most 3 keep the value within one byte: "\101"
            // is 1*64 + 0*8 + 1 = 65, and "\377" is 255.
            out += static_cast<char>((c - '0') * 64 + (quoted[i + 1] - '0') * 8 + (quoted[i + 2] - '0'));
            i += 2;
        } else {
            return std::nullopt;  // \n, \t and the like decode to control characters, refused anyway
        }
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> parse_manager_environment(std::string_view text) {
    std::map<std::string, std::string> env;
    for (const auto line : text::lines(text)) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || !is_variable_name(line.substr(0, eq))) continue;
        std::string_view raw = line.substr(eq + 1);
        std::optional<std::string> value;
        // The $'...' form needs at least its prefix and closing quote, and only the part between
        // them is decoded, so $'a\'b' gives a'b. Any other value is kept verbatim.
        if (raw.size() >= 3 && raw.starts_with("$'") && raw.ends_with('\''))
            value = decode_c_escapes(raw.substr(2, raw.size() - 3));
        else
            value = std::string(raw);
        // The decoded value is checked again, since hex or octal escapes can produce invalid UTF-8
        // or control bytes.
        if (!value || text::decode_lenient(*value) != *value || text::strip_control_characters(*value) != *value) continue;
        env[std::string(line.substr(0, eq))] = std::move(*value);
    }
    return env;
}

std::string os_release_id(std::string_view os_release) {
    for (const auto line : text::lines(os_release)) {
        if (!line.starts_with("ID=")) continue;
        // Only a line that starts exactly with "ID=" matches, so "VERSION_ID=" is not taken. Every
        // leading and trailing double quote is stripped, and the first such line wins.
        auto value = line.substr(3);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return "unknown";
}

}  // namespace lumenfold::session
