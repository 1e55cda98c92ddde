// The relays of a 7340 card: 12 modules of 48 drivers of 8 relays.
#pragma once

#include <cstdint>

namespace xelsim {
constexpr int kXpModules = 12;
constexpr int kXpDrivers = 48;
constexpr int kXpBits = 8;
using XpRelays = std::uint8_t[kXpModules][kXpDrivers][kXpBits];
}  // namespace xelsim
