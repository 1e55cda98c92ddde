// Card set-up and direct relay control: initialisation and clearing, the
// serial clock and latch registers, line relays and single crosspoints.
#pragma once

#include "relay_bit.h"
#include "state.h"

namespace xel::control {

// The parts of a card-type row that belong to direct relay control.

// What an LT number does on a sub-unit.
enum class LtPath {
    Nothing,   // no LT relays, no register access
    Relays,    // the bus word, bits n + 23 and n + 7
    SendOnly,  // no LT relays; the words are shifted but not latched
};

struct SubUnit {
    int rowBit;           // row r: word r - 1, this bit
    int columnWord;       // column c: this word, bit c + columnBitOffset
    int firstColumn;      // the columns the sub-unit has
    int lastColumn;
    int columnBitOffset;
    bool hasMA;           // MA n: the bus word, bit n + maBitOffset
    int maBitOffset;
    LtPath lt;
    LatchSet lineLatches; // rows and columns
    LatchSet busLatches;  // LT and MA
};

// Row, column, LT and MA relays of sub-units over the driver words (the
// 7350's four).
struct SubUnits {
    int rows;         // row numbers 1..rows
    int columns;      // column numbers 1..columns
    int lineNumbers;  // LT and MA numbers 1..lineNumbers
    int busWord;      // the word of the LT and MA relays
    int count;
    SubUnit unit[4];
};

// MA relays that take no sub-unit (the 7370K): MA n is word, bit n - 1.
struct BusRelays {
    int numbers;  // 1..numbers
    int word;
    LatchSet latches;
};

// DC-power relays (the 7370K): channel c is relay[c - 1].
struct DcPower {
    int channels;
    RelayBit relay[5];
    LatchSet latches;
};

// XEL_OpCrosspointState: the crosspoint relay alone (the 7350).  Columns
// up to splitColumn are bit c - 1 with lowLatches; above, bit c + 2 (above
// the segment relays) with highLatches.
struct CrosspointRelays {
    int rows;
    int columns;
    int splitColumn;
    LatchSet lowLatches;
    LatchSet highLatches;
};
int init(const Card &card);
int clearAll(const Card &card);
// The three direct register writes take any session and make no lookup.
int spiSetClock(ViSession vi, int frequencyHz);
int spiLE(ViSession vi, int value);
int spiOE(ViSession vi, int value);

int setRowState(const Card &card, int subUnit, int row, int state);
int setColState(const Card &card, int subUnit, int column, int state);
int setLTState(const Card &card, int subUnit, int number, int state);
int setMAState(const Card &card, int subUnit, int number, int state);
int setDCPower(const Card &card, int channel, int state);

int opCrosspointState(const Card &card, int row, int column, int state);
int opCrosspoint(const Card &card, int row, int column, int state);
int opCrosspointEX(const Card &card, int row, int column, int state);
int test7340(const Card &card);

}  // namespace xel::control
