// Where a card's cells lie on the panel's grid, from the signal layer's
// channel names: a matrix's rows and columns, a switch card's channels to
// its common.  Also the short forms of channel lists the messages use.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xelpanel {

struct Geometry {
    enum class Kind { matrix, channels, none };
    Kind kind = Kind::none;
    int rows = 0;
    int columns = 0;
    std::vector<std::string> rowNames;     // matrix: r1..; switch cards: {"com"}
    std::vector<std::string> columnNames;  // matrix: c1..; switch cards: a name per cell
    std::vector<bool> columnOffered;       // switch cards: whether the layer offers the cell's channel
    int moduleColumns = 0;                 // 7340: the columns of one module (11)
};

// The cells of a card type, from the layer's channel names.
Geometry geometryOf(int type);

// "matrix", "channels" or "none".
const char *kindName(Geometry::Kind kind);

// A name's letters and its number: "ch17" -> ("ch", 17); number -1 when the
// name has none.
std::pair<std::string, int> splitName(const std::string &name);

// "r1..r8, c1..c26": runs of consecutive numbers with one prefix.
std::string describeChannels(const std::vector<std::string> &names);

}  // namespace xelpanel
