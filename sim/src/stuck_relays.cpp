// Control interface: stuck relays of 7340 cards.  The relay-test part of the
// card keeps them, so that the card's measurements and the views of its
// relays see a stuck relay as it really is.
#include <mutex>

#include "chassis.h"
#include "xelsim.h"
#include "xp_card.h"

extern "C" {

int xelsim_fault_stuck_relay(const char *resource, int module, int driver, int bit, int state) {
    std::lock_guard<xelsim::ChassisMutex> lock(xelsim::chassisMutex());
    xelsim::XpCard *card = xelsim::findCard<xelsim::XpCard>(resource);
    return card && card->relayTest().setStuck(module, driver, bit, state) ? 0 : -1;
}

}  // extern "C"
