// Card set-up and direct relay control: initialisation and clearing, the
// serial clock and latch registers, line relays, and single crosspoints, as
// the card's row describes them (the 7350's sub-units and crosspoint relays,
// the 7370K's bus and DC-power relays, the 7340's crosspoint engine).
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
    const int status = write32(card.vi, reg::BAR0, reg::XP_CLEAR, 1);
    if (status >= 0) {
        const std::uint32_t open[kHeldWords] = {};
        holdRelays(card.slot, open, kHeldWords);
    }
    return status;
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
// Line relays

// The sub-unit checks in their order: the number against 1..limit (outside:
// rangeStatus), the sub-unit, the state.
int checkSubUnit(const SubUnits &units, int subUnit, int number, int limit, int rangeStatus, int state) {
    if (number < 1 || number > limit) return rangeStatus;
    if (subUnit < 1 || subUnit > units.count) return XEL_ERR_SUBUNIT;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    return 0;
}

// ---------------------------------------------------------------------------
// Crosspoints

int checkEnginePoint(const CrosspointEngine &engine, int row, int column, int state) {
    if (row < 1 || row > engine.rows) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > engine.columns) return XEL_ERR_COLUMN_RANGE;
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
    if (card.info->engine != nullptr) return clear7340(card);
    if (!hasFullCardWrite(card)) return XEL_ERR_UNSUPPORTED;
    const int status = fullCardWrite(card);
    if (status < 0) return status;  // busy or failed: the clock is left as it was
    return orFailure(status, spiSetClock(card.vi, kInitClockHz));
}

int clearAll(const Card &card) {
    if (card.info->engine != nullptr) return clear7340(card);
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
    const SubUnits *units = card.info->subUnits;
    if (units == nullptr) return 0;
    if (int status = checkSubUnit(*units, subUnit, row, units->rows, XEL_ERR_ROW_RANGE, state)) return status;
    const SubUnit &unit = units->unit[subUnit - 1];
    return setAndSend(card, {{row - 1, unit.rowBit}}, state, unit.lineLatches);
}

int setColState(const Card &card, int subUnit, int column, int state) {
    const SubUnits *units = card.info->subUnits;
    if (units == nullptr) return 0;
    if (int status = checkSubUnit(*units, subUnit, column, units->columns, XEL_ERR_COLUMN_RANGE, state)) return status;
    const SubUnit &unit = units->unit[subUnit - 1];
    // A column of the card that this sub-unit does not have.
    if (column < unit.firstColumn || column > unit.lastColumn) return XEL_ERR_COLUMN_RANGE;
    return setAndSend(card, {{unit.columnWord, column + unit.columnBitOffset}}, state, unit.lineLatches);
}

int setLTState(const Card &card, int subUnit, int number, int state) {
    const SubUnits *units = card.info->subUnits;
    if (units == nullptr) return 0;
    if (int status = checkSubUnit(*units, subUnit, number, units->lineNumbers, XEL_ERR_ROW_RANGE, state))
        return status;
    const SubUnit &unit = units->unit[subUnit - 1];
    switch (unit.lt) {
    case LtPath::Nothing:
        return 0;
    case LtPath::Relays:
        return setAndSend(card, {{units->busWord, number + 23}, {units->busWord, number + 7}}, state, unit.busLatches);
    case LtPath::SendOnly:
        break;
    }
    return setAndSend(card, {}, state, kNoLatch);
}

int setMAState(const Card &card, int subUnit, int number, int state) {
    if (const BusRelays *bus = card.info->busRelays) {
        // The sub-unit is not used; MA n is the bus word's bit n - 1.
        if (number < 1 || number > bus->numbers) return XEL_ERR_ROW_RANGE;
        if (!isState(state)) return XEL_ERR_STATE_RANGE;
        return setAndSend(card, {{bus->word, number - 1}}, state, bus->latches);
    }
    const SubUnits *units = card.info->subUnits;
    if (units == nullptr) return 0;
    if (int status = checkSubUnit(*units, subUnit, number, units->lineNumbers, XEL_ERR_ROW_RANGE, state))
        return status;
    const SubUnit &unit = units->unit[subUnit - 1];
    if (!unit.hasMA) return XEL_ERR_SUBUNIT;  // sub-units 3 and 4 of the 7350 have no MA relays
    return setAndSend(card, {{units->busWord, number + unit.maBitOffset}}, state, unit.busLatches);
}

int setDCPower(const Card &card, int channel, int state) {
    const DcPower *power = card.info->dcPower;
    if (power == nullptr) return 0;
    if (channel < 1 || channel > power->channels) return XEL_ERR_COLUMN_RANGE;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    return failureOnly(setAndSend(card, {power->relay[channel - 1]}, state, power->latches));
}

// ---------------------------------------------------------------------------
// Crosspoints

int opCrosspointState(const Card &card, int row, int column, int state) {
    const CrosspointRelays *relays = card.info->crosspointRelays;
    if (relays == nullptr) return 0;
    if (row < 1 || row > relays->rows) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > relays->columns) return XEL_ERR_COLUMN_RANGE;
    if (!isState(state)) return XEL_ERR_STATE_RANGE;
    // The higher columns sit above the segment relays (7350: 14..26 in bits 16..28).
    const bool low = column <= relays->splitColumn;
    const RelayBit crosspoint{row - 1, low ? column - 1 : column + 2};
    return failureOnly(setAndSend(card, {crosspoint}, state, low ? relays->lowLatches : relays->highLatches));
}

int opCrosspoint(const Card &card, int row, int column, int state) {
    if (card.info->engine == nullptr) return XEL_ERR_UNSUPPORTED;
    if (int status = checkEnginePoint(*card.info->engine, row, column, state)) return status;
    storePoint7340(card, row, column, static_cast<std::uint32_t>(state));
    // Every call applies the card's whole crosspoint state.
    loadImage7340(card);
    return blockTransfer7340(card);
}

int opCrosspointEX(const Card &card, int row, int column, int state) {
    if (card.info->engine == nullptr) return XEL_ERR_UNSUPPORTED;
    if (int status = checkEnginePoint(*card.info->engine, row, column, state)) return status;
    storePoint7340(card, row, column, static_cast<std::uint32_t>(state));
    return 0;
}

int test7340(const Card &card) {
    if (card.info->engine == nullptr) return 0;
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
