/*
 * Rewrites a raw command line into the single canonical form the dispatch matches against, working
 * one word at a time.
 */
#include "cli/shell/normalize.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text/text.h"

namespace lumenfold::cli {

std::string normalize_command(std::string_view line) {
    std::string spaced(line);
    // Example: "client --width=1920" becomes "client --width 1920" here and "client width 1920" at
    // the end.
    std::replace(spaced.begin(), spaced.end(), '=', ' ');
    std::vector<std::string> words;
    for (auto word : text::words(spaced)) words.emplace_back(word);

    // Needs a third word, so "connect --ip" on its own keeps the flag, which later loses its
    // dashes: "connect ip".
    if (words.size() > 2 && words[0] == "connect" && (words[1] == "--ip" || words[1] == "-ip")) words.erase(words.begin() + 1);

    std::string out;
    for (auto& word : words) {
        if (word.starts_with("--")) word.erase(0, 2);
        else if (word.starts_with("-") && !(word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1])))) word.erase(0, 1);
        if (word.empty()) continue;  // a lone "-" or "--" is no word
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace lumenfold::cli
