// Wiring of the driver-word cards as seen from the card: for each crosspoint
// (or channel) the relay that makes it and the relays its signal path runs
// through, as bits of the card's latched driver words.  The 7340's wiring is
// in xp_wiring.h.
#pragma once

namespace xelsim {

// A relay by the driver bit that drives it: bit (0..31) of latched driver
// word (0..).  The one name of "word.bit" in the simulator.
struct RelayBit {
    int word;
    int bit;
};

// A crosspoint's signal path: relay[0] is the crosspoint (or channel) relay,
// the others the segment, bus and row relays the signal also needs.
struct SignalPath {
    static constexpr int kMax = 6;
    int count = 0;
    RelayBit relay[kMax] = {};
    void add(int word, int bit) { relay[count++] = {word, bit}; }
};

struct MatrixWiring {
    int rows;     // 1 for the switch cards (a row of channels)
    int columns;  // columns, channels or points
    // The path of row (1..rows) and column (1..columns).
    void (*path)(int row, int column, SignalPath &path);
};

// The wiring of each driver-word card type with a matrix (the 7360 and the
// 7920 have none); the card-model table points at them.
extern const MatrixWiring kWiring7350, kWiring7361, kWiring7370K, kWiring7350K, kWiring7362, kWiring7363,
    kWiring7351K, kWiring7390, kWiring7351;

}  // namespace xelsim
