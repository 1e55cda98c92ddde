// The grid of a card type, from the signal layer's channel names.
#include "geometry.h"

#include <algorithm>
#include <cstdlib>

#include "xelpxi/cards.hpp"
#include "xelpxi/xelpxi.hpp"

namespace xelpanel {

std::pair<std::string, int> splitName(const std::string &name) {
    std::size_t i = 0;
    while (i < name.size() && (name[i] < '0' || name[i] > '9')) ++i;
    if (i == name.size()) return {name, -1};
    return {name.substr(0, i), std::atoi(name.c_str() + i)};
}

std::string describeChannels(const std::vector<std::string> &names) {
    std::string text;
    std::size_t i = 0;
    while (i < names.size()) {
        std::size_t j = i;
        auto [prefix, number] = splitName(names[i]);
        while (j + 1 < names.size()) {
            auto [p, n] = splitName(names[j + 1]);
            if (p != prefix || number < 0 || n != number + static_cast<int>(j + 1 - i)) break;
            ++j;
        }
        if (!text.empty()) text += ", ";
        text += names[i];
        if (j > i) text += ".." + names[j];
        i = j + 1;
    }
    return text;
}

const char *kindName(Geometry::Kind kind) {
    switch (kind) {
    case Geometry::Kind::matrix: return "matrix";
    case Geometry::Kind::channels: return "channels";
    case Geometry::Kind::none: return "none";
    }
    return "none";
}

Geometry geometryOf(int type) {
    Geometry g;
    const std::vector<std::string> names = xelpxi::channel_names(type);
    if (names.empty()) return g;
    const bool matrix = std::any_of(names.begin(), names.end(), [](const std::string &n) {
        return splitName(n).first == "r";
    });
    if (matrix) {
        g.kind = Geometry::Kind::matrix;
        for (const std::string &n : names) (splitName(n).first == "r" ? g.rowNames : g.columnNames).push_back(n);
        g.rows = static_cast<int>(g.rowNames.size());
        g.columns = static_cast<int>(g.columnNames.size());
        if (const xelpxi::CardType *t = xelpxi::card_type(type)) g.moduleColumns = t->module_columns;
        return g;
    }
    g.kind = Geometry::Kind::channels;
    std::string prefix;
    int highest = 0;
    for (const std::string &n : names) {
        auto [p, number] = splitName(n);
        if (number < 0) {
            g.rowNames.push_back(n);  // the common
            continue;
        }
        prefix = p;
        highest = std::max(highest, number);
    }
    g.rows = 1;
    g.columns = highest;
    g.columnOffered.assign(static_cast<std::size_t>(highest), false);
    for (int i = 1; i <= highest; ++i) g.columnNames.push_back(prefix + std::to_string(i));
    for (const std::string &n : names) {
        auto [p, number] = splitName(n);
        if (number > 0) g.columnOffered[static_cast<std::size_t>(number - 1)] = true;
    }
    if (g.rowNames.empty()) g.rowNames.push_back("com");
    return g;
}

}  // namespace xelpanel
