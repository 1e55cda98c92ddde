// The grid of a card type, from the card catalogue.
#include "geometry.h"

#include <algorithm>
#include <cstdlib>

#include "xelpxi/cards.hpp"
#include "xelpxi/xelpxi.hpp"

namespace xelpanel {

// Turns card types of the catalogue into what the page draws and says: a grid with row and column
// names, short texts for channel lists, and lists of capabilities or models. splitName cuts a name
// at its first digit, so that describeChannels can recognise neighbours by prefix and number. The
// functions keep no state, and an unknown type yields a default grid or an empty list, not an
// error.
std::pair<std::string, int> splitName(const std::string &name) {
    std::size_t i = 0;
    while (i < name.size() && (name[i] < '0' || name[i] > '9')) ++i;
    // A name without digits gets -1, which describeChannels takes as never part of a run.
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
            // A run needs the same prefix and numbers rising by one in the given order: c1, c2,
            // c3, c5 stops at c5, because 5 is not 1 + 3, and gives "c1..c3, c5". Unsorted names
            // are not reordered.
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
    const xelpxi::CardType *t = xelpxi::card_type(type);
    // Also the way out for a known type that does not switch; its grid stays at the defaults.
    if (t == nullptr || !t->switches()) return g;
    g.columns = t->columns;
    g.modules = t->modules;
    g.moduleColumns = t->module_columns;
    if (t->layout == xelpxi::CardLayout::matrix) {
        g.kind = Geometry::Kind::matrix;
        g.rows = t->rows;
        for (int r = 1; r <= t->rows; ++r) g.rowNames.push_back("r" + std::to_string(r));
        for (int c = 1; c <= t->columns; ++c) g.columnNames.push_back("c" + std::to_string(c));
        return g;
    }
    // Channels or points: one row, the common, and a cell per channel.
    g.kind = Geometry::Kind::channels;
    g.rows = 1;
    g.rowNames.push_back("com");
    const std::vector<std::string> offered = xelpxi::channel_names(type);
    for (int c = 1; c <= t->columns; ++c) {
        const std::string name = t->prefix + std::to_string(c);
        g.columnNames.push_back(name);
        // Runs parallel to columnNames, one flag per column: a channel that is not offered keeps
        // its cell and is only marked. A matrix leaves this list empty.
        g.columnOffered.push_back(std::find(offered.begin(), offered.end(), name) != offered.end());
    }
    return g;
}

std::vector<std::string> capabilityNames(int type) {
    std::vector<std::string> names;
    if (const xelpxi::CardType *t = xelpxi::card_type(type))
        for (const xelpxi::CapabilityName &c : xelpxi::kCapabilityNames)
            if (t->has(c.capability)) names.emplace_back(c.name);
    return names;
}

std::string modelsWith(xelpxi::Capability capability) {
    std::vector<std::string> models;
    for (const xelpxi::CardType &t : xelpxi::card_types())
        if (t.has(capability)) models.emplace_back(t.model);
    std::string text;
    // The last model is joined with "and", the ones between with commas: "A", "A and B", "A, B and
    // C".
    for (std::size_t i = 0; i < models.size(); ++i)
        text += (i == 0 ? "" : i + 1 == models.size() ? " and " : ", ") + models[i];
    return text;
}

}  // namespace xelpanel
