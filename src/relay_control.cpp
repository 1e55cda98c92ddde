// Card set-up and direct relay control: initialisation and clearing, the
// serial clock and latch registers, the line relays of the 7350 and 7370K,
// and single crosspoints of the 7350 and the 7340.
#include "relay_control.h"

#include <initializer_list>

#include "image7340.h"
#include "messages.h"
#include "registers.h"
#include "transfer.h"

namespace xel::control {

namespace {

// ---------------------------------------------------------------------------
// Set-up

constexpr int kSerialClockBaseHz = 25000000;  // the card derives its clock from 25 MHz
constexpr int kInitClockHz = 2000000;         // divider 11

// The location tables of the type, filled in their order at every XEL_Init.
void buildLocationTables(const CardType &info) {
    for (FillProcedure fill : info.tableFills)
        if (fill != nullptr) fill();
}

// The 7340 opens every crosspoint through its own register.
int clear7340(const Card &card) {
    clearPoints7340(card);
    return write32(card.vi, reg::BAR0, reg::XP_CLEAR, 1);
}

bool hasFullCardWrite(const Card &card) { return card.info->fullCardWrite != nullptr; }

// ---------------------------------------------------------------------------
// Relay entries of the image

bool isState(int state) { return state == 0 || state == 1; }

// Sets each entry of the card's image to state and sends the card's driver
// words, highest first, with the latch set.
int setAndSend(const Card &card, std::initializer_list<RelayBit> entries, int state, const LatchSet &latches) {
    for (const RelayBit &e : entries) relaystate[card.slot][e.word].set(e.bit, static_cast<std::uint32_t>(state));
    return transferImage(card, card.info->driverWords, latches);
}

// ---------------------------------------------------------------------------
// Line relays of the 7350: four sub-units over 11 driver words.

constexpr int kRows7350 = 8;
constexpr int kColumns7350 = 26;
constexpr int kLineNumbers7350 = 8;  // LT and MA numbers 1..8
constexpr int kBusWord7350 = 10;     // LT and MA relays

// What an LT number does on a sub-unit.
enum class LtPath {
    Nothing,   // no LT relays, no register access
    Relays,    // word 10, bits n + 23 and n + 7
    SendOnly,  // no LT relays; the words are shifted but not latched
};

struct SubUnit7350 {
    int rowBit;           // row r: word r - 1, this bit
    int columnWord;       // column c: this word, bit c + columnBitOffset
    int firstColumn;      // the columns the sub-unit has
    int lastColumn;
    int columnBitOffset;
    bool hasMA;           // MA n: word 10, bit n + maBitOffset
    int maBitOffset;
    LtPath lt;
    LatchSet lineLatches; // rows and columns
    LatchSet busLatches;  // LT and MA
};

constexpr SubUnit7350 kSubUnits7350[4] = {
    {13, 9, 1, 13, -1, true, -1, LtPath::Nothing, kLatch01, kLatch01},
    {14, 8, 1, 13, -1, true, 15, LtPath::Relays, kLatch01, kLatch20},
    {29, 9, 13, 26, 2, false, 0, LtPath::SendOnly, kLatch20, kLatch20},
    {30, 8, 13, 26, 2, false, 0, LtPath::SendOnly, kLatch20, kLatch20},
};

// The type-1 checks in their order: the number against 1..limit (outside:
// rangeStatus), the sub-unit, the state.
int check7350(int subUnit, int number, int limit, int rangeStatus, int state) {
    if (number < 1 || number > limit) return rangeStatus;
    if (subUnit < 1 || subUnit > 4) return XEL_ERR_SUBUNIT;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    return 0;
}

// ---------------------------------------------------------------------------
// Bus and DC-power relays of the 7370K (13 driver words).

constexpr int kMANumbers7370 = 32;  // MA n: word 12, bit n - 1
constexpr int kMAWord7370 = 12;
constexpr RelayBit kDCPower7370[5] = {{12, 12}, {12, 13}, {12, 14}, {12, 15}, {8, 13}};

// ---------------------------------------------------------------------------
// Crosspoints

constexpr int kSplitColumn7350 = 13;  // columns 1..13 and 14..26 latch differently

int check7340(int row, int column, int state) {
    if (row < 1 || row > kRows7340) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > kColumns7340) return XEL_ERR_COLUMN_RANGE;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    return 0;
}

constexpr std::uint32_t kTestPattern7340 = 0x12345678;
constexpr int kTestWrites7340 = 10000;
constexpr int kTestWaitMs7340 = 1000;
constexpr std::uint32_t kTestDone7340 = 1;  // XP_VERSION reads 1 when the test has run

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

int init(const Card &card) {
    buildLocationTables(*card.info);  // before any register access
    if (card.type == XEL_TYPE_7340) return clear7340(card);
    if (!hasFullCardWrite(card)) return XEL_ERR_UNSUPPORTED;
    const int status = fullCardWrite(card);
    if (status < 0) return status;  // busy or failed: the clock is left as it was
    return orFailure(status, spiSetClock(card.vi, kInitClockHz));
}

int clearAll(const Card &card) {
    if (card.type == XEL_TYPE_7340) return clear7340(card);
    // Every type with a full-card write clears with it (the 7920 included).
    if (!hasFullCardWrite(card)) return 0;
    return fullCardWrite(card);
}

int spiSetClock(ViSession vi, int frequencyHz) {
    // Outside 1 Hz..25 MHz no divider gives the clock: nothing is written.
    if (frequencyHz <= 0 || frequencyHz > kSerialClockBaseHz) return XEL_ERR_ROW_RANGE;
    const auto divider = static_cast<std::uint32_t>(kSerialClockBaseHz / frequencyHz - 1);
    return write32(vi, reg::BAR2, reg::SPI_CLKDIV, divider);
}

int spiLE(ViSession vi, int value) {
    return write32(vi, reg::BAR2, reg::LATCH0, static_cast<std::uint32_t>(value));
}

int spiOE(ViSession vi, int value) {
    return write32(vi, reg::BAR2, reg::LATCH1, static_cast<std::uint32_t>(value));
}

// ---------------------------------------------------------------------------
// Line relays

int setRowState(const Card &card, int subUnit, int row, int state) {
    if (card.type != XEL_TYPE_7350) return 0;
    if (int status = check7350(subUnit, row, kRows7350, XEL_ERR_ROW_RANGE, state)) return status;
    const SubUnit7350 &unit = kSubUnits7350[subUnit - 1];
    return setAndSend(card, {{row - 1, unit.rowBit}}, state, unit.lineLatches);
}

int setColState(const Card &card, int subUnit, int column, int state) {
    if (card.type != XEL_TYPE_7350) return 0;
    if (int status = check7350(subUnit, column, kColumns7350, XEL_ERR_COLUMN_RANGE, state)) return status;
    const SubUnit7350 &unit = kSubUnits7350[subUnit - 1];
    // A column of the card that this sub-unit does not have.
    if (column < unit.firstColumn || column > unit.lastColumn) return XEL_ERR_COLUMN_RANGE;
    return setAndSend(card, {{unit.columnWord, column + unit.columnBitOffset}}, state, unit.lineLatches);
}

int setLTState(const Card &card, int subUnit, int number, int state) {
    if (card.type != XEL_TYPE_7350) return 0;
    if (int status = check7350(subUnit, number, kLineNumbers7350, XEL_ERR_ROW_RANGE, state)) return status;
    const SubUnit7350 &unit = kSubUnits7350[subUnit - 1];
    switch (unit.lt) {
    case LtPath::Nothing:
        return 0;
    case LtPath::Relays:
        return setAndSend(card, {{kBusWord7350, number + 23}, {kBusWord7350, number + 7}}, state, unit.busLatches);
    case LtPath::SendOnly:
        break;
    }
    return setAndSend(card, {}, state, kNoLatch);
}

int setMAState(const Card &card, int subUnit, int number, int state) {
    if (card.type == XEL_TYPE_7370K) {
        // The sub-unit is not used; MA n is word 12, bit n - 1.
        if (number < 1 || number > kMANumbers7370) return XEL_ERR_ROW_RANGE;
        if (!isState(state)) return XEL_ERR_STATE_RANGE;
        return setAndSend(card, {{kMAWord7370, number - 1}}, state, kLatch01);
    }
    if (card.type != XEL_TYPE_7350) return 0;
    if (int status = check7350(subUnit, number, kLineNumbers7350, XEL_ERR_ROW_RANGE, state)) return status;
    const SubUnit7350 &unit = kSubUnits7350[subUnit - 1];
    if (!unit.hasMA) return XEL_ERR_SUBUNIT;  // sub-units 3 and 4 have no MA relays
    return setAndSend(card, {{kBusWord7350, number + unit.maBitOffset}}, state, unit.busLatches);
}

int setDCPower(const Card &card, int channel, int state) {
    if (card.type != XEL_TYPE_7370K) return 0;
    if (channel < 1 || channel > 5) return XEL_ERR_COLUMN_RANGE;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    return failureOnly(setAndSend(card, {kDCPower7370[channel - 1]}, state, kLatch01));
}

// ---------------------------------------------------------------------------
// Crosspoints

int opCrosspointState(const Card &card, int row, int column, int state) {
    if (card.type != XEL_TYPE_7350) return 0;
    if (row < 1 || row > kRows7350) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > kColumns7350) return XEL_ERR_COLUMN_RANGE;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    // Columns 14..26 sit in bits 16..28, above the segment relays.
    const bool low = column <= kSplitColumn7350;
    const RelayBit crosspoint{row - 1, low ? column - 1 : column + 2};
    return failureOnly(setAndSend(card, {crosspoint}, state, low ? kLatch01 : kLatch20));
}

int opCrosspoint(const Card &card, int row, int column, int state) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    if (int status = check7340(row, column, state)) return status;
    storePoint7340(card, row, column, static_cast<std::uint32_t>(state));
    // Every call applies the card's whole crosspoint state.
    loadImage7340(card);
    return blockTransfer7340(card);
}

int opCrosspointEX(const Card &card, int row, int column, int state) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    if (int status = check7340(row, column, state)) return status;
    storePoint7340(card, row, column, static_cast<std::uint32_t>(state));
    return 0;
}

int test7340(const Card &card) {
    if (card.type != XEL_TYPE_7340) return 0;
    for (int cycle = 0; cycle < XEL_TEST7340_MAX_CYCLES; ++cycle) {
        for (int i = 0; i < kTestWrites7340; ++i)
            if (const ViStatus s = write32(card.vi, reg::BAR0, reg::XP_TEST, kTestPattern7340); s < 0) return s;
        SLEEP(kTestWaitMs7340);
        std::uint32_t version = 0;
        if (const ViStatus s = read32(card.vi, reg::BAR0, reg::XP_VERSION, &version); s < 0) return s;
        if (version == kTestDone7340) return kTestWrites7340;
    }
    return XEL_ERR_TIMEOUT;
}

}  // namespace xel::control
