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

int opMatrix(const Card &card, const std::uint32_t *bitmap, int count);

}  // namespace xel::bulk
