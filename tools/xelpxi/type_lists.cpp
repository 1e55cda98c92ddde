// Lists of card types for the help texts, from the card catalogue.
#include "type_lists.h"

#include <deque>
#include <sstream>
#include <vector>

namespace xelcli {

// Builds help-text fragments from the card catalogue and lays them out. The two selecting helpers
// wrap a capability or layout test in a lambda and leave the joining to one function, which
// returns an empty string when no type passes. Refilling and keeping text are separate steps that
// work on any string.
std::string modelList(const std::function<bool(const xelpxi::CardType &)> &pick, const char *last) {
    std::vector<std::string> models;
    for (const xelpxi::CardType &t : xelpxi::card_types())
        if (pick(t)) models.emplace_back(t.model);
    std::string text;
    for (std::size_t i = 0; i < models.size(); ++i) {
        // With three models the separators are ", " then last; with two, only last; a single model
        // gets none.
        if (i > 0) text += i + 1 == models.size() ? last : ", ";
        text += models[i];
    }
    return text;
}

std::string modelsWith(xelpxi::Capability capability) {
    return modelList([capability](const xelpxi::CardType &t) { return t.has(capability); });
}

std::string modelsLaidOut(xelpxi::CardLayout layout) {
    return modelList([layout](const xelpxi::CardType &t) { return t.layout == layout; });
}

std::string refill(const std::string &text, std::size_t width) {
    std::string out, line;
    std::istringstream lines(text);
    std::string input;
    // Does nothing on an empty line, so consecutive blank input lines add only their own newlines.
    auto flush = [&] {
        if (!line.empty()) out += line + "\n";
        line.clear();
    };
    while (std::getline(lines, input)) {
        if (input.find_first_not_of(' ') == std::string::npos) {
            flush();
            out += "\n";
            continue;
        }
        std::istringstream words(input);
        std::string word;
        while (words >> word) {
            // Two spaces after a full stop, as the help texts are written.
            const std::string gap = line.empty() ? "" : line.back() == '.' ? "  " : " ";
            // At width 80, a 74-character line takes a gap of 1 and a 5-letter word, but not a
            // 6-letter one. A word longer than width gets its own line, uncut.
            if (!line.empty() && line.size() + gap.size() + word.size() > width) {
                flush();
                line = word;
            } else {
                line += gap + word;
            }
        }
    }
    flush();
    return out;
}

const char *keptText(std::string text) {
    static std::deque<std::string> kept;  // a deque never moves its elements
    // Each call adds an entry, even for equal text, so earlier pointers stay valid.
    kept.push_back(std::move(text));
    return kept.back().c_str();
}

}  // namespace xelcli
