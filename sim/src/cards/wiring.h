// Wiring of the driver-word cards as seen from the card: for each crosspoint
// (or channel) the relay that makes it and the relays its signal path runs
// through, as bits of the card's latched driver words.  The 7340's wiring is
// in xp_wiring.h.
#pragma once

namespace xelsim {

struct WireBit {
    int word;  // latched driver word
    int bit;   // 0..31
};

// A crosspoint's signal path: relay[0] is the crosspoint (or channel) relay,
// the others the segment, bus and row relays the signal also needs.
struct SignalPath {
    static constexpr int kMax = 6;
    int count = 0;
    WireBit relay[kMax] = {};
    void add(int word, int bit) { relay[count++] = {word, bit}; }
};

struct MatrixWiring {
    int type;     // card type
    int rows;     // 1 for the switch cards (a row of channels)
    int columns;  // columns, channels or points
    // The path of row (1..rows) and column (1..columns).
    void (*path)(int row, int column, SignalPath &path);
};

// The wiring of a driver-word card type, or nullptr for a type without a
// matrix (7360, 7920).
const MatrixWiring *matrixWiring(int cardType);

}  // namespace xelsim
