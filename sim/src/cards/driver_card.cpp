// A driver-word card: its shift chain, latches and the registers of BAR2.
#include "driver_card.h"

#include "chassis.h"
#include "registers.h"

namespace xelsim {

namespace {

// Rotates the word by 16 bits, so 0x12345678 becomes 0x56781234; a second exchange gives the first
// word back.
std::uint32_t exchangeHalves(std::uint32_t word) { return (word << 16) | (word >> 16); }

}  // namespace

// The order of the members matters: flash_ and loopback_ take references into r_, so r_ must be
// bound first. The parameter memory has been moved from by then, hence this->memory() for the
// flash pointer.
DriverCard::DriverCard(const CardConfig &config, CardMemory memory, const CardModel &model)
    : Device(config, std::move(memory)),
      model_(model),
      r_(state().power.driver),
      flash_(r_.flash, state().nonVolatile, this->memory().flash),
      loopback_(r_.loopData) {
    loopback_.wordHalvesExchanged = model.halvesExchanged;
    flash_.onChange = [this] { nonVolatileChanged(*this); };
}

// With N = 3, chain {A, B, C} and D in SPI_DATA, C goes to the far end and the chain becomes {D,
// A, B}. A card without driver words passes SPI_DATA straight to the far end.
void DriverCard::shift() {
    std::uint32_t out = r_.spiData;
    const int words = driverWords();
    if (words > 0) {
        out = r_.chain[words - 1];
        // Runs from the far end down so that each word is copied before it is overwritten;
        // counting up would spread word 0 over the whole chain.
        for (int i = words - 1; i > 0; --i) r_.chain[i] = r_.chain[i - 1];
        r_.chain[0] = r_.spiData;
        applyStuckBit();
    }
    r_.farEnd.push_back(out);  // the oldest of kFarEndDepth drops out
}

// Compares each new word with the latched one, so only relays that change count as an operation.
// From 0x5 to 0x6 the difference is 0x3: relay 32*i+0 opens and relay 32*i+1 closes.
void DriverCard::latch() {
    for (int i = 0; i < driverWords(); ++i) {
        const std::uint32_t now = model_.halvesExchanged ? exchangeHalves(r_.chain[i]) : r_.chain[i];
        const std::uint32_t moved = now ^ r_.relays[i];
        r_.relays[i] = now;
        for (int bit = 0; moved != 0 && bit < 32; ++bit) {
            if ((moved >> bit) & 1u) relayMoved(32 * i + bit, (now >> bit) & 1u);
        }
    }
}

void DriverCard::dropRelays() {
    for (int i = 0; i < driverWords(); ++i) {
        for (int bit = 0; bit < 32; ++bit) {
            if ((r_.relays[i] >> bit) & 1u) relayMoved(32 * i + bit, false);
        }
        r_.relays[i] = 0;
    }
}

// A stuckWord of -1 means no fault; the range check also guards the index into the chain.
void DriverCard::applyStuckBit() {
    const CardFaults &f = state().faults;
    if (f.stuckWord < 0 || f.stuckWord >= driverWords()) return;
    const std::uint32_t mask = 1u << f.stuckBit;
    std::uint32_t &word = r_.chain[f.stuckWord];
    word = f.stuckValue ? (word | mask) : (word & ~mask);
}

// One stuck bit is held at a time, so a new one replaces the last. Word and bit must be in range
// even when value < 0 ends the fault, and the forced bit then stays in the chain until later
// shifts move it out.
bool DriverCard::setStuckChainBit(int word, int bit, int value) {
    if (word < 0 || word >= driverWords() || bit < 0 || bit > 31) return false;
    CardFaults &f = state().faults;
    if (value < 0) {
        f.stuckWord = -1;
        return true;
    }
    f.stuckWord = word;
    f.stuckBit = bit;
    f.stuckValue = value ? 1 : 0;
    applyStuckBit();
    return true;
}

void DriverCard::clearFaults() { Device::clearFaults(); }

ViStatus DriverCard::read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) {
    // Set first, so that a refused access, a BAR0 read and an unmodelled register all give 0.
    value = 0;
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR2) return status;
    switch (offset) {
    case reg::FPGA_VERSION: value = properties().fpgaVersion; return status;
    case reg::RELAY_CTRL: value = r_.relayCtrl; return status;
    // This read has a side effect: readBusy uses up one of the counted busy reads.
    case reg::SPI_STATUS: value = readBusy(XELSIM_BUSY_SPI) ? 1u : 0u; return status;
    case reg::SPI_DATA: value = r_.spiData; return status;
    case reg::SPI_CLKDIV: value = r_.clkDiv; return status;
    case reg::LATCH0:
    case reg::LATCH1:
    case reg::LATCH2:
    case reg::LATCH3: value = r_.latch[(offset - reg::LATCH0) / reg::kLatchStride]; return status;
    default: break;
    }
    std::uint32_t v = 0;
    if (flash_.read32(offset, v) || loopback_.read32(offset, v)) value = v;
    return status;
}

ViStatus DriverCard::write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR2) return status;
    switch (offset) {
    case reg::RELAY_CTRL: r_.relayCtrl = value; return status;
    case reg::SPI_DATA: r_.spiData = value; return status;
    case reg::SPI_START:
        if (value == 0) {
            shift();
            // The shift is already complete here; only the status register goes on to show the
            // transfer as running.
            startBusy(XELSIM_BUSY_SPI);
        }
        return status;
    case reg::SPI_CLKDIV: r_.clkDiv = value; return status;
    case reg::LATCH0:
    case reg::LATCH1:
    case reg::LATCH2:
    case reg::LATCH3:
        r_.latch[(offset - reg::LATCH0) / reg::kLatchStride] = value;
        if (value == 1) latch();
        return status;
    default: break;
    }
    // The loop-back part sees a write only when the flash does not claim the offset.
    if (!flash_.write32(offset, value)) loopback_.write32(offset, value, r_.farEnd);
    return status;
}

ViStatus DriverCard::write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) {
    ViStatus status = checkAccess(space, offset, 1);
    if (status < 0 || space != reg::BAR2) return status;
    flash_.write8(offset, value);
    return status;
}

}  // namespace xelsim
