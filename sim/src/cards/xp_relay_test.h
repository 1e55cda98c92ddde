// Relay test logic of a 7340 card: measuring steps over the crosspoints the
// test drives, and the result word of each phase (BAR0).
#pragma once

#include <cstdint>

#include "visa_abi.h"
#include "xp_relays.h"

namespace xelsim {

class XpRelayTest {
public:
    // relays: the card's relays as they are now (after any stuck faults).
    bool write32(ViBusAddress offset, std::uint32_t value, const XpRelays &relays);
    bool read32(ViBusAddress offset, std::uint32_t &value, const XpRelays &relays);
};

}  // namespace xelsim
