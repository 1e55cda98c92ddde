// Self tests: loop-back of the driver chain, the 7340 presence loops and
// the relay test of a 7340 module.
#pragma once

#include <cstdint>

#include "state.h"

namespace xel::selftest {
int selfTest(const Card &card, char *text);
int relaySelfTest(const Card &card, std::uint32_t module, std::uint32_t *results);
int selfTestCommand(ViSession vi);
}  // namespace xel::selftest
