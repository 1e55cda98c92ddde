// Where a card's cells lie on the panel's grid, from the card catalogue
// (xelpxi/cards.hpp): a matrix's rows and columns, a switch card's channels
// to its common.  Also the short forms of channel lists the messages use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xelpxi/cards.hpp"

namespace xelpanel {

struct Geometry {
    enum class Kind { matrix, channels, none };
    Kind kind = Kind::none;
    int rows = 0;
    int columns = 0;
    std::vector<std::string> rowNames;     // matrix: r1..; switch cards: {"com"}
    std::vector<std::string> columnNames;  // matrix: c1..; switch cards: a name per cell
    std::vector<bool> columnOffered;       // switch cards: whether the layer offers the cell's channel
    int modules = 0;                       // modules of the card (the 7340: 12); else 0
    int moduleColumns = 0;                 // the columns of one module (the 7340: 11)
};

// The cells of a card type (none for a number that is no type).
Geometry geometryOf(int type);

// The names of the type's capabilities ("switching", "relay_test", ...).
std::vector<std::string> capabilityNames(int type);
// "7350K, 7351K, 7390 and 7351": the models that have a capability.
std::string modelsWith(xelpxi::Capability capability);

// "matrix", "channels" or "none".
const char *kindName(Geometry::Kind kind);

// A name's letters and its number: "ch17" -> ("ch", 17); number -1 when the
// name has none.
std::pair<std::string, int> splitName(const std::string &name);

// "r1..r8, c1..c26": runs of consecutive numbers with one prefix.
std::string describeChannels(const std::vector<std::string> &names);

}  // namespace xelpanel
