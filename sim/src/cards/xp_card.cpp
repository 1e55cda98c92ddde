// The 7340 crosspoint card: its engine, the two load layouts and the relays.
#include "xp_card.h"

#include <cstring>

#include "chassis.h"
#include "registers.h"

namespace xelsim {

namespace {

using namespace reg;

// Each byte of a load word drives the eight relays of one driver of one
// module, bit 0 of the byte the driver's bit 0.
struct DriverRef {
    int module;
    int driver;
};

// Byte g (0..3) of load word j in the block layout: driver by driver, four
// modules a word.
DriverRef blockByte(int j, int g) { return {4 * (j % 3) + g, kXpDrivers - 1 - j / 3}; }

// Byte g of load word j in the switch layout: module by module, four
// drivers a word.
DriverRef switchByte(int j, int g) { return {j / 12, kXpDrivers - 1 - 4 * (j % 12) - g}; }

}  // namespace

// The register reference r_ is bound before identity_ and relayTest_ because both are constructed
// from it; members initialise in declaration order, so r_ must stay declared ahead of them.
XpCard::XpCard(const CardConfig &config, CardMemory memory)
    : Device(config, std::move(memory)),
      r_(state().power.xp),
      identity_(state().nonVolatile.xpIdentity, r_),
      relayTest_(r_, state().faults) {
    relayTest_.card = this;
    identity_.card = this;
    identity_.onChange = [this] { nonVolatileChanged(*this); };
}

// Offers a BAR0 write to the identity registers, then the relay test, then the engine; the first
// part that claims the offset ends the search. An offset nobody claims changes nothing and still
// returns the access status.
ViStatus XpCard::write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    const ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR0) return status;
    const auto word = static_cast<std::uint32_t>(value);
    if (!identity_.write32(offset, word) && !relayTest_.write32(offset, word, r_.relays)) engineWrite(offset, word);
    return status;
}

// The value is zeroed first, so a failed access, another space or an unclaimed offset reads 0.
ViStatus XpCard::read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) {
    value = 0;
    const ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR0) return status;
    std::uint32_t word = 0;
    if (identity_.read32(offset, word) || relayTest_.read32(offset, word, r_.relays) || engineRead(offset, word))
        value = word;
    return status;
}

ViStatus XpCard::moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words) {
    // Only a block move that starts exactly at XP_DATA while a load is armed feeds the engine; the
    // rest goes to the base class.
    if (space != reg::BAR0 || offset != XP_DATA || !r_.armed || words == nullptr)
        return Device::moveOut32(space, offset, count, words);
    const ViStatus status = checkBlock(space, offset, count);
    if (status < 0) return status;
    // apply() clears armed at the 144th word, which ends this loop and drops surplus words. A
    // shorter move leaves the load open for the next one to continue.
    for (ViBusSize i = 0; i < count && r_.armed; ++i) take(block, static_cast<std::uint32_t>(words[i]));
    return status;
}

bool XpCard::engineWrite(ViBusAddress offset, std::uint32_t value) {
    switch (offset) {
    case XP_LOAD:
        // Arming again in the middle of a load discards the words received so far and lets the
        // layout be chosen anew.
        if (value == 1) {
            r_.armed = 1;
            r_.layout = none;
            r_.received = 0;
        }
        return true;
    case XP_DATA:
        if (r_.armed) take(single, value);
        return true;
    case XP_CLEAR:
        if (value == 1) {
            dropRelays();
            startBusy(XELSIM_BUSY_XP);
        }
        return true;
    case XP_TEST:
        ++r_.testWrites;
        return true;
    default:
        return false;
    }
}

bool XpCard::engineRead(ViBusAddress offset, std::uint32_t &value) {
    switch (offset) {
    case XP_VERSION: value = properties().fpgaVersion; return true;
    case XP_INPLACE: value = properties().inplace; return true;
    case XP_TEMP: value = properties().temperature; return true;
    case XP_BUSY: value = readBusy(XELSIM_BUSY_XP) ? 1 : 0; return true;
    default: return false;
    }
}

// Callers check armed first. The received count stays below kLoadWords on entry, because apply()
// resets it as soon as the buffer is full.
void XpCard::take(Layout layout, std::uint32_t word) {
    if (r_.layout == none) r_.layout = layout;
    if (r_.layout != layout) return;
    r_.pending[r_.received++] = word;
    if (r_.received == kLoadWords) apply();
}

void XpCard::apply() {
    const auto where = r_.layout == block ? blockByte : switchByte;
    // Left uninitialised because 144 words of 4 bytes set all 12 x 48 drivers in either layout.
    // Block word 4, byte 2 is module 6, driver 46; switch word 13, byte 1 is module 1, driver 42.
    XpRelays next;
    for (int j = 0; j < kLoadWords; ++j)
        for (int g = 0; g < 4; ++g) {
            const DriverRef r = where(j, g);
            for (int b = 0; b < kXpBits; ++b)
                next[r.module][r.driver][b] = static_cast<std::uint8_t>((r_.pending[j] >> (8 * g + b)) & 1u);
        }
    switchRelays(next);
    r_.armed = 0;
    r_.layout = none;
    r_.received = 0;
    ++r_.loadsApplied;
    startBusy(XELSIM_BUSY_XP);
}

void XpCard::dropRelays() {
    static const XpRelays kOpen = {};
    switchRelays(kOpen);
}

void XpCard::switchRelays(const XpRelays &next) {
    for (int m = 0; m < kXpModules; ++m)
        for (int d = 0; d < kXpDrivers; ++d)
            for (int b = 0; b < kXpBits; ++b) {
                // Relays already in the wanted state are skipped, so relayMoved is called for real
                // changes only and reloading the same pattern counts no operations.
                if (r_.relays[m][d][b] == next[m][d][b]) continue;
                r_.relays[m][d][b] = next[m][d][b];
                relayMoved(relayIndex(m, d, b), next[m][d][b] != 0);
            }
}

void XpCard::actualRelays(XpRelays &out) const {
    // out is a reference to the array, so sizeof gives the size of the whole relay state, not of a
    // pointer. Stuck relays are then laid over the copy, leaving r_.relays as switched.
    std::memcpy(out, r_.relays, sizeof out);
    relayTest_.applyStuck(out);
}

void XpCard::clearFaults() {
    Device::clearFaults();
    relayTest_.clearStuck();
}

}  // namespace xelsim
