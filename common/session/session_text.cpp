#include "common/session/session_text.h"

#include "common/text/text.h"

namespace lumenfold::session {

std::map<std::string, std::string> parse_environ(std::string_view bytes) {
    std::map<std::string, std::string> env;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const auto entry = bytes.substr(start, end - start);
        start = end + 1;
        if (text::decode_lenient(entry) != entry) continue;  // not valid UTF-8
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env[text::trimmed(entry.substr(0, eq))] = text::trimmed(entry.substr(eq + 1));
    }
    return env;
}

std::string os_release_id(std::string_view os_release) {
    for (const auto line : text::lines(os_release)) {
        if (!line.starts_with("ID=")) continue;
        auto value = line.substr(3);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return "unknown";
}

}  // namespace lumenfold::session
