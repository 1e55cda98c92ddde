// Bulk matrix operation: a whole card from one bitmap, laid out as the
// card's row says.
#pragma once

#include <cstdint>

#include "card_types.h"
#include "state.h"

namespace xel::bulk {

// How the point index of a bitmap names the relays it closes.
enum class Mapping {
    Matrix,         // row i / columns + 1, column i % columns + 1 of the topology
    Channels,       // channel i + 1 of the topology
    Channels7362,   // channels 1..14 and 17..28; 15 and 16 always closed
    Locations7370,  // crosspoint, column and row relay from the 7370K tables
    Locations7390,  // the relay of matrixLocation7390[i]
    Crosspoints7340,
    Nothing,        // XEL_OpMatrix does nothing and returns 0 (the 7360)
};

struct Layout {
    int wordLimit;        // bitmap words read at most
    int pointCount;       // point indices 0..pointCount-1; later bits ignored
    int columns;          // row length of a Matrix layout
    LatchSet latches;     // the driver-word cards send all their N words
    int closedLimit;      // most closed relays sent; 0 for no limit
    bool exchangeHalves;  // 7350K words go with their 16-bit halves exchanged
    Mapping mapping;
};

// The layouts that map points through their type's topology, whose rules
// are fixed formulas: what each point closes is worked out once.  (The
// location-table layouts read their tables at every call: a caller may
// overwrite them.)
constexpr bool mapsByTopology(const Layout &layout) {
    return layout.mapping == Mapping::Matrix || layout.mapping == Mapping::Channels ||
           layout.mapping == Mapping::Channels7362;
}

// The most points of a layout that maps by its topology (the 7350K's 8 x 28):
// the size of the tables worked out once.  card_types.cpp checks at compile
// time that it is the most of every row.
inline constexpr int kMostMappedPoints = 224;

int opMatrix(const Card &card, const std::uint32_t *bitmap, int count);

}  // namespace xel::bulk
