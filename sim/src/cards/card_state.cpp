// A card's state as made, at power-on, and without faults.
#include "card_state.h"

#include <cstring>

namespace xelsim {

// Zero is a real value for the stuck fields (word 0, or a relay stuck at 0), so they need -1 for
// "none". Filling with 0xFF bytes gives -1 in each int8 entry.
void clearCardFaults(CardFaults &faults) {
    std::memset(&faults, 0, sizeof faults);
    faults.stuckWord = -1;
    std::memset(faults.stuckRelay, -1, sizeof faults.stuckRelay);
}

void powerOn(CardState &state) {
    std::memset(&state.power, 0, sizeof state.power);
    // Only the countdown ends; held and reads survive.
    for (BusyState &b : state.faults.busy) b.remaining = 0;
}

void initCardState(CardState &state, const CardProperties &properties) {
    std::memset(&state, 0, sizeof state);
    state.properties = properties;
    clearCardFaults(state.faults);
    for (std::uint32_t &value : state.nonVolatile.xpIdentity) value = 0xFFFFFFFFu;
    powerOn(state);
}

}  // namespace xelsim
