// Relay image and the driver-word transfer: the one mechanism by which relay
// operations reach a card.
#pragma once

#include <cstdint>

#include "card_types.h"
#include "export.h"
#include "state.h"

namespace xel {

// Register access that records the VISA status in err.
ViStatus write32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t value);
ViStatus read32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t *value);

// A driver-word image of one card: [word][bit], entries 0 or 1.
using DriverImage = std::uint32_t[driverPerCard][bitsPerPCI];

// Pack: word w is the OR of image[w][b] << b.  Writes words 0..n-1.
void packImage(const DriverImage &image, int n, std::uint32_t *words);
// Exchanges the 16-bit halves of a word (the 7350K wire form).
constexpr std::uint32_t exchangeHalves(std::uint32_t w) { return (w << 16) | (w >> 16); }

// Shifts one word into the card: SPI_DATA, SPI_START 0, then at most 99
// SPI_STATUS reads until bit 0 clears.  Returns 0, or -11 when it stayed busy.
// Statuses are recorded in err when recordErr is set.
int shiftWord(ViSession vi, std::uint32_t word, bool recordErr = true);

// Shifts words n-1 down to 0 (highest first), then writes 1 to each latch.
// Returns the VISA status of the last latch write (0 with no latch), or -11
// at once when a word stayed busy (no further word, no latch).
int sendDriverWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches);

// Driver-word transfer: packs words 0..n-1 of the
// card's slot of relaystate (halves exchanged when asked) and sends them.
int transferImage(const Card &card, int n, const LatchSet &latches, bool exchangeWordHalves = false);

// Full-card write of the card's type: RELAY_CTRL 0, the slot's image words
// cleared, N zero words shifted, the type's latch set.  Records nothing in
// err.  Returns the status of the last latch write or -11.
int fullCardWrite(const Card &card);

// Type-9 block: 144 words from relaystate7340, driver by driver (47 down to
// 0), four modules a word.
constexpr int kBlockWords7340 = 144;
void buildBlock7340(std::uint32_t *block);
// XP_LOAD 1, one block move of the 144 words to XP_DATA, XEL_WaitAction on
// XP_BUSY for 0 with 500 tries.  Returns 0 or -11.
int sendBlock7340(ViSession vi, const std::uint32_t *block);
// buildBlock7340 + sendBlock7340.
int blockTransfer7340(const Card &card);

}  // namespace xel

// Polls one register until it holds expected: at most tries - 1 reads.
// Returns 0 or -11 (0 also for tries of 0 or less).  C++ linkage: exported
// under its decorated name on Linux.
XEL_LINUX_EXPORT int XEL_WaitAction(unsigned int session, int space, int offset, int expected, int tries);
