// Self tests: loop-back of the driver chain, the 7340 presence loops and
// the relay test of a 7340 module.
#pragma once

#include <cstdint>

#include "state.h"

namespace xel::selftest {

// A run of captured halves with one expected value: half k of the run is the
// low half of register firstRegister + k / 2 for even k, the high half for
// odd k.
struct HalfRun {
    int firstRegister;
    int halves;
    std::uint16_t expected;  // after bit reversal
};

// When the FPGA's loop-back logic exists, from FPGA_VERSION (bits 31..16
// major, 15..0 minor).  nullptr: always, without reading the version.
using VersionCondition = bool (*)(std::uint32_t version);

// The loop-back test of a driver-word card: the pattern shifted through the
// chain twice, wordsPerPass words a pass, and the captured runs compared.
struct Loopback {
    VersionCondition runs;
    std::uint32_t pattern;
    int wordsPerPass;
    int runCount;
    HalfRun run[2];
};

int selfTest(const Card &card, char *text);
int relaySelfTest(const Card &card, std::uint32_t module, std::uint32_t *results);
int selfTestCommand(ViSession vi);
}  // namespace xel::selftest
