#pragma once
// The one place that turns bytes from tools, files and peers into text.
#include <string>
#include <string_view>
#include <vector>

namespace lumenfold::text {

// Valid UTF-8 is kept; every invalid sequence becomes U+FFFD (like a lenient decoder would).
std::string decode_lenient(std::string_view bytes);

// Text that is safe to log, print or save: invalid UTF-8 replaced as by decode_lenient, then every
// control character removed (C0 including tab and newline, DEL, and C1 U+0080 to U+009F), so
// that a peer's text can neither start terminal escape sequences nor forge log lines.
std::string strip_control_characters(std::string_view text);

// Leading and trailing ASCII white space removed.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

std::string to_lower(std::string_view text);

// Splits on '\n', dropping a trailing '\r' of each line; a final empty piece is not returned.
std::vector<std::string_view> lines(std::string_view text);

// Splits on runs of ASCII white space.
std::vector<std::string_view> words(std::string_view text);

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
bool contains_ignoring_case(std::string_view text, std::string_view needle);

}  // namespace lumenfold::text
