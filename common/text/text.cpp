/*
 * Byte-level text helpers. decode_lenient walks the input one UTF-8 sequence at a time, copying
 * each valid sequence and writing one replacement for each invalid run. strip_control_characters
 * decodes first, so its byte checks can rely on well-formed UTF-8. The other helpers work on ASCII
 * white space and per-byte case folding. trim, lines and words return views into the caller's
 * buffer, so those views must not outlive it.
 */
#include "common/text/text.h"

#include <algorithm>
#include <cctype>

namespace lumenfold::text {
namespace {

// The UTF-8 bytes of U+FFFD, written once for each invalid run.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Continuation bytes have the bit pattern 10xxxxxx, that is 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // Each length check below tests this before at() reads, so a sequence cut short by the end of
    // input counts as invalid rather than reading past it.
    const std::size_t left = bytes.size() - pos;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    if (lead < 0x80) return 1;
    // C0 and C1 are never accepted as leads, because they could only encode overlong forms of
    // ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return (left >= 2 && is_continuation(at(1))) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2))) return 0;
        if (lead == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && at(1) > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) || !is_continuation(at(3))) return 0;
        if (lead == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && at(1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    // Bytes 0x80 to 0xC1 and 0xF5 upwards can never start a sequence.
    return 0;
}

// Bytes that a lenient decoder swallows into one replacement: a lead byte plus the continuation
// bytes that were still plausible for it (the "maximal subpart" rule).
std::size_t invalid_run_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    std::size_t expected = 0;
    if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
    // A byte that cannot start any sequence is swallowed on its own.
    if (expected == 0) return 1;
    std::size_t n = 1;
    // Stopping at the end of input means a truncated sequence at the very end becomes a single
    // replacement.
    while (n < expected && pos + n < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[pos + n]);
        unsigned char low = 0x80, high = 0xBF;
        // Only the second byte has narrowed ranges, matching the checks in valid_sequence_length.
        // For example, with E0 A0 41 the byte A0 fits the range A0 to BF, so n becomes 2; 41 then
        // breaks the loop, so two bytes become one replacement and 'A' is kept.
        if (n == 1) {
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (byte < low || byte > high) break;
        ++n;
    }
    return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string decode_lenient(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Each pass advances at least one byte, because invalid_run_length never returns 0, so the
        // loop always ends.
        if (const std::size_t len = valid_sequence_length(bytes, pos); len > 0) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out.append(kReplacement);
            pos += invalid_run_length(bytes, pos);
        }
    }
    return out;
}

std::string strip_control_characters(std::string_view text) {
    // After decoding, any 0xC2 byte is a real lead byte followed by a continuation byte, never a
    // stray byte.
    const std::string decoded = decode_lenient(text);
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t pos = 0; pos < decoded.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(decoded[pos]);
        // C0 controls, tab and newline included, and DEL are single bytes and are dropped here.
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080 to U+009F are the two bytes C2 80 to C2 9F in valid UTF-8.
        if (byte == 0xC2 && pos + 1 < decoded.size() && static_cast<unsigned char>(decoded[pos + 1]) <= 0x9F) {
            // Skips the second byte of the C1 pair as well.
            ++pos;
            continue;
        }
        out.push_back(decoded[pos]);
    }
    return out;
}

// Narrows the same view without copying; input made only of white space gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string to_lower(std::string_view text) {
    std::string out(text);
    // Case is folded one byte at a time, so each byte of a multibyte sequence is passed to
    // std::tolower separately.
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one '\r' directly before the '\n' is dropped, so CRLF and LF input give the same
        // lines.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // A last piece without '\n' ends the loop, while input that ends in '\n' empties text, so
        // no empty final line is added. For example, "a\n\nb\n" gives "a", "", "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !is_space(text[pos])) ++pos;
        // Trailing white space leaves start equal to pos, and this guard keeps an empty word out.
        if (pos > start) out.push_back(text.substr(start, pos - start));
    }
    return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // An empty prefix matches any text.
    if (prefix.size() > text.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    // Both sides are lowered copies; an empty needle is found in every text, even an empty one.
    return to_lower(text).find(to_lower(needle)) != std::string::npos;
}

}  // namespace lumenfold::text
