// Relay test logic of a 7340 card: measuring steps over the crosspoints the
// test drives, and the result word of each phase (BAR0).
//
// The card's test logic senses the 32 row lines of the card.  Row r of
// module m joins the card's row line r through the module's isolation relay
// of that row; a crosspoint joins the module's row r to one of its 11
// columns.  A measuring step (a write of 1 to XP_STEP between XP_RTEST_BEGIN
// and XP_RTEST_END) looks at the relays as they really are (stuck relays
// included) and adds to the word of the current phase:
//   bit i (0..23)  set when, at step i of the phase, row line 1 and row line
//                  2 were connected through closed relays;
//   bits 24..31    the number of steps of the phase at which some other row
//                  line (3..32) was connected to row line 1 or 2.
// XP_TEST_RESULT reads the word of the current phase; the next measuring step
// after that read begins a new phase with a word of 0.  XP_RTEST_BEGIN starts
// the first phase.  Measuring steps outside a test measure nothing.
// XP_STEP_BUSY reads 0 when the step is done: at once, unless the owning
// card's busy fault XELSIM_BUSY_STEP holds it busy or delays it.
#pragma once

#include <cstdint>
#include <vector>

#include "visa_abi.h"
#include "card_state.h"

namespace xelsim {

class Device;

class XpRelayTest {
public:
    // relays: the card's relays as they were switched (stuck relays of this
    // part are applied on top).  Each returns true when offset is a
    // register of the test logic for that direction (and has handled it).
    XpRelayTest(XpRegisters &registers, CardFaults &faults) : r_(registers), faults_(faults) {}

    bool write32(ViBusAddress offset, std::uint32_t value, const XpRelays &relays);
    bool read32(ViBusAddress offset, std::uint32_t &value, const XpRelays &relays);

    // The card that owns this part, whose busy fault XELSIM_BUSY_STEP governs
    // XP_STEP_BUSY (a step starts the busy action).  Set by the owner;
    // without it every step is done at once.
    Device *card = nullptr;

    // Stuck relays (module 0..11, driver 0..47, bit 0..7; state 0 open, 1
    // closed, -1 ends the fault of that relay).  Returns false for an
    // argument out of range.
    bool setStuck(int module, int driver, int bit, int state);
    void clearStuck();
    // Overlays the stuck relays: the relays as they really are.
    void applyStuck(XpRelays &relays) const;

private:
    void measure(const XpRelays &relays);

    // testRunning, testPhaseRead (the next step begins a new phase),
    // testSteps (of the current phase) and testWord.
    XpRegisters &r_;
    CardFaults &faults_;  // stuckRelay
};

}  // namespace xelsim
