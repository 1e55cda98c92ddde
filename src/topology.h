// Crosspoint topologies: which relays of a card's image one request moves
// (the crosspoint or channel and the relays that carry its signal path).
#pragma once

#include "transfer.h"

namespace xel::switching {

// The relays one request moves, entries word.bit of the card's driver image.
struct RelaySet {
    static constexpr int kMax = 6;
    int count = 0;
    RelayBit relay[kMax];  // relay[0..count-1]

    void add(int word, int bit) { relay[count++] = {word, bit}; }
};

// r is row - 1; column and channel count from 1.
using Rule = void (*)(int r, int column, RelaySet &set);

struct Topology {
    int rows;     // row range 1..rows; 0: the row is not examined (switch cards)
    int columns;  // column or channel range 1..columns
    Rule rule;    // nullptr for the 7340, whose relays are in its module image
};

// The rules of the driver-word cards (topology.cpp describes each).
void rule7350(int r, int column, RelaySet &set);
void rule7350K(int r, int column, RelaySet &set);
void rule7350KStaged(int r, int column, RelaySet &set);  // staging closes one row relay more
void rule7351K(int r, int column, RelaySet &set);
void rule7351(int r, int column, RelaySet &set);
void rule7361(int r, int channel, RelaySet &set);
void rule7362(int r, int channel, RelaySet &set);
void rule7363(int r, int channel, RelaySet &set);
void rule7370K(int r, int column, RelaySet &set);

// Checks row, column and state for the topology (in that order: -3, -6,
// -5) and on success writes the request's entries with the state into
// image (the 7340: into its module image; image is then unused).  Returns 0
// or the first failed check; a failed check writes nothing.
int mapRequest(const Topology &t, DriverImage &image, int row, int column, int state);

}  // namespace xel::switching
