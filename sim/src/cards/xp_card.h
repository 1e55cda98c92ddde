// The 7340 crosspoint card: 12 modules of 48 drivers of 8 relays behind the
// crosspoint engine in BAR0, with its identity registers and relay test.
#pragma once

#include <memory>

#include "device.h"
#include "xp_identity.h"
#include "xp_relay_test.h"
#include "xp_relays.h"

namespace xelsim {

// The card model of a 7340 resource.
std::unique_ptr<Device> makeXpCard(const CardConfig &config);

}  // namespace xelsim
